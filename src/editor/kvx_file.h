// A .kvx script held as the very bytes it was read from, for the browser
// editor: every edit replaces whole lines, leaves every other byte as it was
// (comments, blank lines, odd spacing, CRLF endings, the order of sections)
// and hands back the patch that undoes it.
#pragma once

#include <string>
#include <vector>

struct kvx_line {
    std::string text;   // without its ending
    std::string end;    // "\n", "\r\n", "\r", or "" for a last line without one
};

struct kvx_file {
    std::vector<kvx_line> lines;
};

// Lines [first, first + removed.size()) became `added`.
struct kvx_patch {
    int first = 0;
    std::vector<kvx_line> removed, added;
};

// A section's lines: its header up to its last variable line. Comments and
// blank lines after that belong to the gap before the next section.
struct kvx_span {
    int header = 0, end = 0;
};

kvx_file kvx_parse(const std::string &bytes);
std::string kvx_bytes(const kvx_file &file);
std::vector<kvx_span> kvx_sections(const kvx_file &file);

// The section's header and variable lines (comments among them included),
// joined with "\n", as the editor shows and the engine is sent it.
std::string kvx_section_text(const kvx_file &file, int section);
// The value of a section variable (names ignore case), "" when absent.
std::string kvx_get(const kvx_file &file, int section, const std::string &name);

// Each edit changes the file and returns its patch; an index outside the
// sections changes nothing and returns an empty patch.
// Sets a variable: its line keeps its spacing and only the value changes;
// a variable the section lacks gets a line after its last one.
kvx_patch kvx_set(kvx_file &file, int section, const std::string &name, const std::string &value);
// Replaces the section's lines with a text ("\n" or "\r\n" lines); lines
// equal to the old ones keep their bytes.
kvx_patch kvx_replace(kvx_file &file, int section, const std::string &text);
kvx_patch kvx_delete(kvx_file &file, int section);
// Adds a section after section `after` (-1: at the end of the file).
kvx_patch kvx_insert(kvx_file &file, const std::string &text, int after = -1);

void kvx_apply(kvx_file &file, const kvx_patch &patch);
kvx_patch kvx_inverse(const kvx_patch &patch);
