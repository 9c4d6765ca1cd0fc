// The script grammar's classifications; every reader of script text asks
// these rather than looking at the characters itself.
#include "formats/kvx_grammar.h"

#include <cctype>
#include <iterator>

namespace {

// Sorts script text by first characters and by two constant tables, keeping no state between
// calls. kvx_split cuts a line into name and value, and kvx_header_type reuses it on what follows
// the bracket, so both share one notion of a blank. kvx_classify and kvx_family compare through
// same_name, which ignores case. The views handed back point into the caller's text and live no
// longer than it does.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // tolower is undefined for negative values, so bytes above 127 have to pass through unsigned
    // char.
    for (size_t i = 0; i < a.size(); i++)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i]))
            return false;
    return true;
}

struct var_row {
    const char *name;
    kvx_var var;
};

constexpr var_row fixed_vars[] = {
    {"id", KVX_VAR_ID},         {"start", KVX_VAR_START},   {"end", KVX_VAR_END},
    {"layer", KVX_VAR_LAYER},   {"blend", KVX_VAR_BLEND},   {"alpha", KVX_VAR_ALPHA},
    {"param", KVX_VAR_PARAM},   {"string", KVX_VAR_STRING}, {"spline", KVX_VAR_SPLINE},
    {"modify", KVX_VAR_MODIFY}, {"enabled", KVX_VAR_ENABLED},
};

struct family_row {
    const char *prefix;   // a type name, or the start of one ending in '*'
    const char *family;
};

// Rows are tried from the top and the first match wins. A prefix must not be empty, since
// kvx_family looks at its last character.
constexpr family_row families[] = {
    {"background", "image"}, {"image*", "image"}, {"loading", "image"}, {"saveBuffer", "image"},
    {"renderBuffer", "image"}, {"efx*", "effect"}, {"object*", "3d"}, {"macroBox", "3d"}, {"particle*", "particles"},
    {"pathway", "particles"}, {"ray", "particles"}, {"paintex", "particles"}, {"sound", "sound"},
    {"camera", "camera"}, {"light", "camera"}, {"glsl*", "shader"},
};

} // namespace

kvx_line_kind kvx_kind(std::string_view line)
{
    if (line.empty())
        return KVX_EMPTY;
    if (line[0] == ';')
        return KVX_COMMENT;
    return line[0] == '[' ? KVX_HEADER : KVX_VARIABLE;
}

std::string_view kvx_header_type(std::string_view header)
{
    // The first word after "[" is split as a variable line's name is.
    const std::string_view word = kvx_split(header.substr(header.empty() ? 0 : 1)).name;
    // The last character goes whatever it is: "[image" gives "imag".
    return word.substr(0, word.empty() ? 0 : word.size() - 1);
}

kvx_words kvx_split(std::string_view line)
{
    size_t p = 0;
    while (p < line.size() && is_blank(line[p]))
        p++;
    const size_t word = p;
    while (p < line.size() && !is_blank(line[p]))
        p++;
    const size_t word_end = p;
    while (p < line.size() && is_blank(line[p]))
        p++;
    // "  start  12 " gives "start" and "12 "; a line of blanks gives two empty views.
    return {line.substr(word, word_end - word), line.substr(p)};
}

kvx_var kvx_classify(std::string_view name)
{
    // The table has to come first, or "start" would be taken for a string by its "s".
    for (const var_row &row : fixed_vars)
        if (same_name(name, row.name))
            return row.var;
    // Unlike the table, the letters match in lower case alone: "START" is known, "Foo" is
    // rejected.
    switch (name.empty() ? '\0' : name[0]) {
    case 'f': return KVX_VAR_PARAM;
    case 's': return KVX_VAR_STRING;
    case 'c': return KVX_VAR_SPLINE;
    case 'm': return KVX_VAR_MODIFY;
    default: return KVX_VAR_REJECTED;
    }
}

const char *kvx_var_name(kvx_var v)
{
    for (const var_row &row : fixed_vars)
        if (row.var == v)
            return row.name;
    return "";
}

int kvx_header_count(std::string_view text)
{
    int headers = 0;
    bool line_start = true;
    for (char c : text) {
        if (line_start && c == '[')
            headers++;
        // "\r\n" leaves this true after both characters, so a "[" that follows is counted once.
        line_start = c == '\n' || c == '\r';
    }
    return headers;
}

const char *kvx_family(std::string_view type)
{
    for (const family_row &row : families) {
        std::string_view stem = row.prefix;
        const bool wild = stem.back() == '*';
        if (wild)
            stem.remove_suffix(1);
        if (wild ? type.size() >= stem.size() && same_name(type.substr(0, stem.size()), stem) : same_name(type, stem))
            return row.family;
    }
    return "other";
}
