// The script walk and parser. A text starts in configuration mode; every
// header opens a section that the following variable lines fill in. Every
// line the parser cannot use is reported through script_error.
#include "core/script.h"

#include "core/demo.h"
#include "core/files.h"
#include "formats/lines.h"
#include "core/messages.h"
#include "core/section.h"
#include "formats/kvx_grammar.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <dirent.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

// Turns script text into configuration values and a linked list of sections. script_walk goes down
// a directory tree and hands the scripts it finds to script_read, which loads one and passes its
// bytes to script_parse_bytes; script_parse enters at the same point with text already in memory.
// There the text is cut into lines, and a parse_state made afresh for each text remembers which
// section is open: lines before the first header go to parse_config, later ones to
// parse_section_var. Sections of a known type end up on demo_state.section_list. script_split
// stands apart and only cuts text at its headers.
const name_value blend_factors[BLEND_FACTOR_COUNT] = {
    {"ZERO", GL_ZERO},
    {"ONE", GL_ONE},
    {"DST_COLOR", GL_DST_COLOR},
    {"ONE_MINUS_DST_COLOR", GL_ONE_MINUS_DST_COLOR},
    {"SRC_ALPHA", GL_SRC_ALPHA},
    {"ONE_MINUS_SRC_ALPHA", GL_ONE_MINUS_SRC_ALPHA},
    {"DST_ALPHA", GL_DST_ALPHA},
    {"ONE_MINUS_DST_ALPHA", GL_ONE_MINUS_DST_ALPHA},
    {"CONSTANT_COLOR", GL_CONSTANT_COLOR},
    {"ONE_MINUS_CONSTANT_COLOR", GL_ONE_MINUS_CONSTANT_COLOR},
    {"CONSTANT_ALPHA", GL_CONSTANT_ALPHA},
    {"ONE_MINUS_CONSTANT_ALPHA", GL_ONE_MINUS_CONSTANT_ALPHA},
    {"SRC_ALPHA_SATURATE", GL_SRC_ALPHA_SATURATE},
    {"SRC_COLOR", GL_SRC_COLOR},
    {"ONE_MINUS_SRC_COLOR", GL_ONE_MINUS_SRC_COLOR},
};

const name_value alpha_functions[ALPHA_FUNCTION_COUNT] = {
    {"NEVER", GL_NEVER},     {"LESS", GL_LESS},         {"EQUAL", GL_EQUAL},
    {"LEQUAL", GL_LEQUAL},   {"GREATER", GL_GREATER},   {"NOTEQUAL", GL_NOTEQUAL},
    {"GEQUAL", GL_GEQUAL},   {"ALWAYS", GL_ALWAYS},
};

int name_table_find(const char *name, const name_value *table, int rows)
{
    for (int i = 0; i < rows; i++)
        if (strcasecmp(name, table[i].name) == 0)
            return table[i].value;
    // A miss cannot be 0, because GL_ZERO is 0 and a valid blend factor.
    return -1;
}

namespace {

bool is_vector_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '{'; }
bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-'; }

} // namespace

// Skips separators, takes a run of number characters, and repeats until a character is neither.
// "{1, 0.5, 0}" gives the runs 1, 0.5 and 0, stops at the closing brace and returns 3.
int vector_read(const char *text, float *dest, int most)
{
    int count = 0;
    const char *p = text;
    for (;;) {
        while (is_vector_separator(*p))
            p++;
        if (!is_number_char(*p))
            break;
        const char *run = p;
        while (is_number_char(*p))
            p++;
        // Tested only once a further number has been found, so exactly `most` numbers pass without
        // an error and one more is reported.
        if (count == most) {
            dkernel_error("Script parser: too many floats in vector '%s'", text);
            break;
        }
        // Only the run is converted, so "1e5" reads as 1 and the exponent
        // ends the vector.
        char number[64];
        // A run of more than 63 characters is cut to leave room for the terminator. p is already
        // past the whole run, so its tail is not read as another number.
        size_t len = std::min<size_t>((size_t)(p - run), sizeof number - 1);
        std::memcpy(number, run, len);
        number[len] = '\0';
        std::sscanf(number, "%f", &dest[count]);
        count++;
    }
    return count;
}

void line_split(const char *line, char *name, int name_size, char *value, int value_size)
{
    const kvx_words w = kvx_split(line);
    size_t len = std::min(w.name.size(), (size_t)name_size - 1);
    std::memcpy(name, w.name.data(), len);
    name[len] = '\0';
    len = std::min(w.value.size(), (size_t)value_size - 1);
    std::memcpy(value, w.value.data(), len);
    value[len] = '\0';
}

namespace {

// What one parse remembers between lines. While `open` is null the text is still in configuration
// mode. For an unknown type `open` and `orphan` point to the same section, which the parser has to
// delete; a listed section is not deleted here.
struct parse_state {
    const char *source = "";
    int line_no = 0;
    section *open = nullptr;     // section the variable lines belong to
    section *orphan = nullptr;   // an unknown type's section: parsed, never listed
    int header_line = 0;         // line of the open section's header
    // Warnings about a text without a file, said once its section is read
    // (line within the section's text, message).
    std::vector<std::pair<int, std::string>> pending;
};

void parse_error(const parse_state &ps, const char *message)
{
    script_error(message, ps.source, ps.line_no);
}

// A time that is no number, or an endless one, is taken as written (a
// production that loads keeps loading) but said once, with where it stands:
// a file and its line, or for a text without a file (the editor's) the
// section and the line of its text, told when the section's id is known.
void not_finite_warning(parse_state &ps, const char *line, const char *consequence)
{
    char what[MESSAGE_SIZE];
    std::snprintf(what, sizeof what, "'%s' is not a finite time: %s", line, consequence);
    if (*ps.source)
        dkernel_warning("%s (file '%s', line %d)", what, ps.source, ps.line_no);
    else
        ps.pending.push_back({ps.line_no - ps.header_line + 1, what});
}

// Reads the id of the section the warnings are about, so it has to run while ps.open still points
// to that section: before parse_header opens the next one, and before the orphan is deleted.
// Clearing the list keeps a warning from being said twice.
void flush_warnings(parse_state &ps)
{
    for (const auto &w : ps.pending)
        dkernel_warning("%s (section '%s', line %d of its text)", w.second.c_str(),
                        ps.open ? ps.open->id : "", w.first);
    ps.pending.clear();
}

void parse_header(parse_state &ps, const char *line)
{
    flush_warnings(ps);
    char name[SCRIPT_LINE_MAX + 1];
    const std::string_view type = kvx_header_type(line);
    std::memcpy(name, type.data(), type.size());
    name[type.size()] = '\0';

    // ps.open may still point to this orphan until it is set to the new section below, so nothing
    // in between may use it.
    delete ps.orphan;
    ps.orphan = nullptr;
    section *s = new section{};
    s->source = ps.source;
    s->source_line = ps.line_no;
    ps.open = s;
    ps.header_line = ps.line_no;
    dkernel_trace("*************** %s ***************", name);
    s->type = section_type_find(name);
    if (s->type < 0) {
        // Kept only to absorb its variable lines; no callback ever sees it.
        ps.orphan = s;
        // ps.open stays on the orphan, so the lines that follow are not taken for configuration
        // variables.
        parse_error(ps, "Unknown section type");
        return;
    }
    // The new section becomes the head of the list and the old head points back to it. Headers
    // read in the order A, B, C are listed as C, B, A.
    s->next = demo_state.section_list;
    if (s->next)
        s->next->prev = s;
    demo_state.section_list = s;
}

void parse_config(parse_state &ps, const char *name, const char *value)
{
    const config_var *var = config_var_find(name);
    if (!var) {
        parse_error(ps, "Unknown variable");
        return;
    }
    std::string problem;
    if (!config_var_set(var, value, &problem)) {
        parse_error(ps, problem.c_str());
        return;
    }
    dkernel_trace("done.\n");
}

// Stores one variable line in the open section; ps.open must not be null. After an error the parse
// goes on, so a section with a bad line stays where it is with the fields it has by then.
void parse_section_var(parse_state &ps, const char *line, const char *name, const char *value)
{
    section *s = ps.open;
    char word[SCRIPT_LINE_MAX + 1], word2[SCRIPT_LINE_MAX + 1];
    float f1, f2;

    switch (kvx_classify(name)) {
    case KVX_VAR_ID:
        // sscanf writes nothing for a blank value, so word is emptied first and the id then
        // becomes empty.
        word[0] = '\0';
        std::sscanf(value, "%255s", word);
        std::snprintf(s->id, sizeof s->id, "%s", word);
        break;
    case KVX_VAR_START:
        // %f also accepts "inf" and "nan". Neither is below 0, so both pass this test and are told
        // apart by isfinite.
        if (std::sscanf(value, "%f", &s->start) != 1 || s->start < 0)
            parse_error(ps, "Invalid start");
        else if (!std::isfinite(s->start))
            not_finite_warning(ps, line, "the section never plays");
        dkernel_trace("section start: %f", s->start);
        break;
    case KVX_VAR_END:
        if (std::sscanf(value, "%f", &s->end) != 1) {
            parse_error(ps, "Invalid end");
            break;
        }
        // Uses the start read so far, or 0 if there was none, so the start line has to come before
        // the end line: start 2, then end 5, gives a duration of 3.
        s->duration = s->end - s->start;
        if (s->duration <= 0)
            parse_error(ps, "Invalid duration");
        else if (!std::isfinite(s->end))
            not_finite_warning(ps, line, "the section never ends");
        dkernel_trace("section end: %f", s->end);
        break;
    case KVX_VAR_LAYER:
        // %i takes the base from the prefix: "010" reads as 8 and "0x10" as 16.
        if (std::sscanf(value, "%i", &s->layer) != 1)
            parse_error(ps, "Invalid layer");
        dkernel_trace("section layer: %i", s->layer);
        break;
    case KVX_VAR_BLEND: {
        if (std::sscanf(value, "%255s %255s", word, word2) < 2) {
            parse_error(ps, "Invalid blend");
            break;
        }
        s->blend_src = name_table_find(word, blend_factors, BLEND_FACTOR_COUNT);
        s->blend_dst = name_table_find(word2, blend_factors, BLEND_FACTOR_COUNT);
        if (s->blend_src == -1 || s->blend_dst == -1)
            parse_error(ps, "Invalid blend factor");
        s->blend = 1;
        dkernel_trace("section blending: source %i and destination %i", s->blend_src, s->blend_dst);
        break;
    }
    case KVX_VAR_ALPHA: {
        int n = std::sscanf(value, "%255s %f %f", word, &f1, &f2);
        if (n < 2) {
            parse_error(ps, "Invalid alpha");
            break;
        }
        s->alpha_from = f1;
        // With a single number both ends are equal: "GREATER 0.5" goes from 0.5 to 0.5, "GREATER 0
        // 1" from 0 to 1.
        s->alpha_to = n == 3 ? f2 : f1;
        s->alpha_func = name_table_find(word, alpha_functions, ALPHA_FUNCTION_COUNT);
        if (s->alpha_func == -1)
            parse_error(ps, "Invalid alpha function");
        s->alpha = 1;
        dkernel_trace("section alpha: from %f to %f", s->alpha_from, s->alpha_to);
        break;
    }
    case KVX_VAR_PARAM: {
        if (s->param_count >= SECTION_MAX_PARAMS) {
            parse_error(ps, "Too many params");
            break;
        }
        // Several param lines add up, each continuing after the values already stored. With 30 of
        // the 32 places taken, a line of 3 numbers stores 2 and vector_read reports the third.
        int n = vector_read(value, s->params + s->param_count, SECTION_MAX_PARAMS - s->param_count);
        s->param_count += n;
        float last = s->param_count > 0 ? s->params[s->param_count - 1] : 0.0f;
        dkernel_trace("section parameter: %s = %f (%i found)", name, last, n);
        break;
    }
    case KVX_VAR_STRING:
        if (s->string_count >= SECTION_MAX_STRINGS) {
            parse_error(ps, "Too many strings");
            break;
        }
        s->strings[s->string_count++] = value;
        dkernel_trace("found string \"%s\"", value);
        break;
    case KVX_VAR_SPLINE: {
        if (s->spline_count >= SECTION_MAX_SPLINES) {
            parse_error(ps, "Too many splines");
            break;
        }
        int n = std::sscanf(value, "%255s %f", word, &f1);
        if (n < 1) {
            parse_error(ps, "Invalid spline");
            break;
        }
        s->spline_files[s->spline_count] = word;
        // Without a number of its own a spline takes the section's duration as known at this line,
        // so the end line has to come first.
        s->spline_durations[s->spline_count] = n == 2 ? f1 : s->duration;
        s->spline_count++;
        dkernel_trace("section: found spline");
        break;
    }
    case KVX_VAR_ENABLED:
        std::sscanf(value, "%i", &s->enabled);
        dkernel_trace("section enabled state: %i", s->enabled);
        break;
    case KVX_VAR_MODIFY:
    case KVX_VAR_REJECTED:
        dkernel_trace("Examined line: \"%s\" but ", line);
        parse_error(ps, "unknown section variable was found");
        break;
    }
}

void parse_line(parse_state &ps, const char *line)
{
    switch (kvx_kind(line)) {
    case KVX_EMPTY:
    case KVX_COMMENT:
        return;
    case KVX_HEADER:
        parse_header(ps, line);
        return;
    case KVX_VARIABLE:
        break;
    }
    char name[SCRIPT_LINE_MAX + 1], value[SCRIPT_LINE_MAX + 1];
    line_split(line, name, sizeof name, value, sizeof value);
    if (ps.open)
        parse_section_var(ps, line, name, value);
    else
        parse_config(ps, name, value);
}

} // namespace

void script_parse(const char *text, const char *source)
{
    script_parse_bytes(text, std::strlen(text), source);
}

void script_parse_bytes(const char *text, size_t length, const char *source)
{
    parse_state ps;
    ps.source = source ? source : "";
    // Messages of the readers under the parser (the vector reader) name the
    // line too.
    message_place here(ps.source, 0);
    line_cursor lines(text, length);
    const char *p;
    size_t len;
    bool terminated;
    while (lines.next(&p, &len, &terminated)) {
        // Counted before the tests below, so rejected lines count too and later messages keep the
        // right number.
        ps.line_no++;
        message_place::set_line(ps.line_no);
        // Tested before the copy, because the rest of the parser works on zero-terminated text and
        // would see only the part before the NUL byte.
        if (std::memchr(p, '\0', len)) {
            parse_error(ps, "NUL byte in line");
        } else if (len > SCRIPT_LINE_MAX) {
            parse_error(ps, "Line too long");
        } else {
            char line[SCRIPT_LINE_MAX + 1];
            std::memcpy(line, p, len);
            line[len] = '\0';
            parse_line(ps, line);
        }
    }
    // The last section has no following header to trigger this. It comes before the delete because
    // ps.open may be the orphan, whose id is read.
    flush_warnings(ps);
    delete ps.orphan;
}

void script_read(const char *path)
{
    long size = 0;
    char *text = loadFile(path, &size);
    if (!text)
        return;
    script_parse_bytes(text, (size_t)size, path);
    delete[] text;
}

namespace {

// A directory is known by its device and inode, so that links back up the
// tree (or two links to one place) are walked once.
using directory_key = std::pair<dev_t, ino_t>;

bool archive_named(const std::string &name)
{
    // Only what follows the last dot counts, in either case: "a.tar.ZIP" is an archive,
    // "a.zip.bak" is not.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    const char *ext = name.c_str() + dot + 1;
    return strcasecmp(ext, "zip") == 0 || strcasecmp(ext, "dat") == 0;
}

// Scripts cannot be read from an archive; the ones it lists are reported
// when their reading fails.
void archive_scripts(const std::string &path)
{
    ZZIP_DIR *dir = archive_opendir(path.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (ZZIP_DIRENT *entry = zzip_readdir(dir))
        names.emplace_back(entry->d_name);
    zzip_closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names)
        if (name.find(".kvx") != std::string::npos)
            script_read((path + "/" + name).c_str());
}

void walk(const char *directory, std::set<directory_key> &visited)
{
    DIR *dir = opendir(directory);
    if (!dir)
        return;
    // Sorted by name so that a production reads the same on every machine.
    std::vector<std::string> names;
    while (dirent *entry = readdir(dir))
        names.emplace_back(entry->d_name);
    // Closed before the recursion below, so the walk holds no more than one directory open at a
    // time, however deep the tree is.
    closedir(dir);
    std::sort(names.begin(), names.end());

    for (const std::string &name : names) {
        if (name == "." || name == ".." || strcasecmp(name.c_str(), "Tessera.app") == 0)
            continue;
        std::string path = std::string(directory) + "/" + name;
        const bool is_script = name.find(".kvx") != std::string::npos;
        if (path.size() > SCRIPT_PATH_MAX) {
            if (is_script)
                dkernel_error("Script parser: path too long '%s'", path.c_str());
            else
                dkernel_warning("Script parser: path too long '%s'", path.c_str());
            continue;
        }
        struct stat st;
        // stat follows links, so a link is judged by what it points to; a broken one fails here
        // and is skipped.
        if (stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // `second` is false for a directory already in the set. It is recorded before the
            // descent, so a link back up finds it there.
            if (visited.insert({st.st_dev, st.st_ino}).second)
                walk(path.c_str(), visited);
        } else if (S_ISREG(st.st_mode)) {
            // Only files named as scripts (or archives, to report the
            // scripts inside) are opened; pipes and devices never are.
            if (is_script)
                script_read(path.c_str());
            else if (archive_named(name))
                archive_scripts(path);
        }
    }
}

} // namespace

void script_walk(const char *directory)
{
    std::set<directory_key> visited;
    struct stat st;
    // The starting directory is recorded as well, so a link to it from further down is not walked
    // again.
    if (stat(directory, &st) == 0)
        visited.insert({st.st_dev, st.st_ino});
    walk(directory, visited);
}

void script_split(const std::string &text, std::string *preamble, std::vector<script_piece> *sections)
{
    preamble->clear();
    sections->clear();
    int line = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The newline stays with the line it ends; a last line without one runs to the end of the
        // text.
        end = end == std::string::npos ? text.size() : end + 1;
        line++;
        if (kvx_kind(std::string_view(text).substr(at, end - at)) == KVX_HEADER)
            sections->push_back({line, ""});
        (sections->empty() ? *preamble : sections->back().text).append(text, at, end - at);
        at = end;
    }
}
