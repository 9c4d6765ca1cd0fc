// The grammar of script (.kvx) text, known here once for everyone who reads
// it: the engine's parser, the live reload's splitter, the slave protocol's
// check of a section text and the browser editor. A line is classified by
// its first character alone; its name is its first word and its value the
// rest after the blanks that follow, trailing white space included.
#pragma once

#include <string_view>

enum kvx_line_kind {
    KVX_EMPTY,      // nothing on it
    KVX_COMMENT,    // ";" first
    KVX_HEADER,     // "[" first: opens a section
    KVX_VARIABLE,   // anything else: "name value"
};

// The kind of a line given without its ending.
kvx_line_kind kvx_kind(std::string_view line);

// A header's type name: the first word after "[" (blanks skipped) without
// its last character, normally the "]": "[image]" gives "image" and
// "[ image ]" gives "imag".
std::string_view kvx_header_type(std::string_view header);

struct kvx_words {
    std::string_view name, value;
};
// The name/value split of a variable line (and of a layer file's lines).
kvx_words kvx_split(std::string_view line);

// What a name inside a section sets. The fixed names match without regard
// to case; any other name is classified by its first letter: "f" a param,
// "s" a string, "c" a spline, "m" reserved; the rest is rejected.
enum kvx_var {
    KVX_VAR_ID, KVX_VAR_START, KVX_VAR_END, KVX_VAR_LAYER, KVX_VAR_BLEND, KVX_VAR_ALPHA, KVX_VAR_PARAM,
    KVX_VAR_STRING, KVX_VAR_SPLINE, KVX_VAR_MODIFY, KVX_VAR_ENABLED, KVX_VAR_REJECTED,
};
kvx_var kvx_classify(std::string_view name);
// The fixed name of a variable ("start", ...), or "" for the classified ones.
const char *kvx_var_name(kvx_var v);

// Headers in a text, where lines end at "\n" or "\r".
int kvx_header_count(std::string_view text);

// The family a section type belongs to, as the editor colours and groups
// it: "image", "3d", "effect", "particles", "sound", "camera", "shader",
// or "other" for a name no type has.
const char *kvx_family(std::string_view type);
