// Script files: the directory walk that finds every ".kvx" script, and the
// line parser that turns script text into configuration values and sections.
// The parser and its helpers work on in-memory text.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

constexpr int SCRIPT_LINE_MAX = 255;    // characters in one script line
constexpr int SCRIPT_PATH_MAX = 259;    // characters in a path built by the walk

struct name_value {
    const char *name;
    int value;
};

constexpr int BLEND_FACTOR_COUNT = 15;
constexpr int ALPHA_FUNCTION_COUNT = 8;
extern const name_value blend_factors[BLEND_FACTOR_COUNT];      // GL blend factors
extern const name_value alpha_functions[ALPHA_FUNCTION_COUNT];  // GL comparisons

// Value of the first row whose name matches without regard to case, or -1.
int name_table_find(const char *name, const name_value *table, int rows);

// Reads a vector of floats ("{1, 0.5, 0}", "1 0.5 0", ...) into dest; at most
// `most` are stored, more are reported and dropped. Returns the count stored.
int vector_read(const char *text, float *dest, int most);

// Splits a line into its first word and the rest after the white space that
// follows it. Both are cut to their buffer sizes.
void line_split(const char *line, char *name, int name_size, char *value, int value_size);

void script_walk(const char *directory);
void script_read(const char *path);
// Parses zero-terminated text; `source` names it in messages (empty for the
// editor's texts). New sections go to the front of section_list.
void script_parse(const char *text, const char *source);
// The same for text of a known length, which may hold NUL bytes: a line with
// one is reported ("NUL byte in line") and skipped.
void script_parse_bytes(const char *text, size_t length, const char *source);

// A script's text cut where section headers begin (lines starting with
// "["): the configuration lines before the first header, then each
// section's lines with the number of its header line. The pieces joined
// give the text back.
struct script_piece {
    int line;
    std::string text;
};
void script_split(const std::string &text, std::string *preamble, std::vector<script_piece> *sections);
