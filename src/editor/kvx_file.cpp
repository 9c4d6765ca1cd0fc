// The .kvx round-trip writer: lines with their own endings, sections found
// by their headers, and edits as line patches.
#include "editor/kvx_file.h"

#include "formats/kvx_grammar.h"

#include <algorithm>
#include <cctype>

namespace {

bool is_header(const kvx_line &l) { return kvx_kind(l.text) == KVX_HEADER; }

bool is_blank_or_comment(const kvx_line &l)
{
    const kvx_line_kind kind = kvx_kind(l.text);
    return kind == KVX_EMPTY || kind == KVX_COMMENT;
}

// The ending new lines get: the file's first, or "\n".
std::string file_ending(const kvx_file &file)
{
    for (const kvx_line &l : file.lines)
        if (!l.end.empty())
            return l.end;
    return "\n";
}

bool same_name(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower((unsigned char)x) == std::tolower((unsigned char)y);
           });
}

// A variable line cut into what stays (indent, name, the space after it),
// the value, and the spaces after the value.
struct var_parts {
    std::string head, name, value, tail;
};

bool var_split(const std::string &text, var_parts *p)
{
    const size_t name_at = text.find_first_not_of(" \t");
    if (name_at == std::string::npos || text[name_at] == ';' || text[name_at] == '[')
        return false;
    const size_t name_end = std::min(text.find_first_of(" \t", name_at), text.size());
    const size_t value_at = std::min(text.find_first_not_of(" \t", name_end), text.size());
    const size_t value_end = text.find_last_not_of(" \t") + 1;
    p->name = text.substr(name_at, name_end - name_at);
    p->head = text.substr(0, value_at);
    p->value = value_at < value_end ? text.substr(value_at, value_end - value_at) : "";
    p->tail = value_at < value_end ? text.substr(value_end) : "";
    return true;
}

std::vector<std::string> text_lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, (end == std::string::npos ? text.size() : end) - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(line);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// Replaces lines [first, last) with `added` and returns the patch.
kvx_patch splice(kvx_file &file, int first, int last, std::vector<kvx_line> added)
{
    kvx_patch p;
    p.first = first;
    p.removed.assign(file.lines.begin() + first, file.lines.begin() + last);
    p.added = std::move(added);
    kvx_apply(file, p);
    return p;
}

bool valid(const kvx_file &file, int section, kvx_span *span)
{
    const std::vector<kvx_span> spans = kvx_sections(file);
    if (section < 0 || section >= (int)spans.size())
        return false;
    *span = spans[(size_t)section];
    return true;
}

} // namespace

kvx_file kvx_parse(const std::string &bytes)
{
    kvx_file file;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t eol = bytes.find_first_of("\r\n", at);
        if (eol == std::string::npos) {
            file.lines.push_back({bytes.substr(at), ""});
            break;
        }
        size_t next = eol + 1;
        if (bytes[eol] == '\r' && next < bytes.size() && bytes[next] == '\n')
            next++;
        file.lines.push_back({bytes.substr(at, eol - at), bytes.substr(eol, next - eol)});
        at = next;
    }
    return file;
}

std::string kvx_bytes(const kvx_file &file)
{
    std::string out;
    for (const kvx_line &l : file.lines)
        out += l.text + l.end;
    return out;
}

std::vector<kvx_span> kvx_sections(const kvx_file &file)
{
    std::vector<kvx_span> spans;
    const int n = (int)file.lines.size();
    for (int i = 0; i < n; i++) {
        if (!is_header(file.lines[(size_t)i]))
            continue;
        int end = i + 1, k = i + 1;
        for (; k < n && !is_header(file.lines[(size_t)k]); k++)
            if (!is_blank_or_comment(file.lines[(size_t)k]))
                end = k + 1;
        spans.push_back({i, end});
        i = k - 1;
    }
    return spans;
}

std::string kvx_section_text(const kvx_file &file, int section)
{
    kvx_span span;
    if (!valid(file, section, &span))
        return "";
    std::string text;
    for (int i = span.header; i < span.end; i++)
        text += file.lines[(size_t)i].text + "\n";
    return text;
}

std::string kvx_get(const kvx_file &file, int section, const std::string &name)
{
    kvx_span span;
    if (!valid(file, section, &span))
        return "";
    var_parts p;
    for (int i = span.header + 1; i < span.end; i++)
        if (var_split(file.lines[(size_t)i].text, &p) && same_name(p.name, name))
            return p.value;
    return "";
}

kvx_patch kvx_set(kvx_file &file, int section, const std::string &name, const std::string &value)
{
    kvx_span span;
    if (!valid(file, section, &span))
        return {};
    var_parts p;
    for (int i = span.header + 1; i < span.end; i++) {
        const kvx_line &l = file.lines[(size_t)i];
        if (!var_split(l.text, &p) || !same_name(p.name, name))
            continue;
        // A name with no value has no space after it yet.
        const std::string head = p.value.empty() && p.head == p.name ? p.head + " " : p.head;
        return splice(file, i, i + 1, {{head + value + p.tail, l.end}});
    }
    // After the section's last line; that line gets an ending if it was the
    // file's last and had none.
    const int last = span.end - 1;
    std::vector<kvx_line> added = {file.lines[(size_t)last]};
    const std::string ending = file_ending(file);
    const std::string own = added[0].end;
    if (added[0].end.empty())
        added[0].end = ending;
    added.push_back({name + " " + value, own.empty() ? "" : ending});
    return splice(file, last, last + 1, added);
}

kvx_patch kvx_replace(kvx_file &file, int section, const std::string &text)
{
    kvx_span span;
    if (!valid(file, section, &span))
        return {};
    const std::vector<std::string> lines = text_lines(text);
    const std::string ending = file_ending(file);
    // Lines that stay the same keep their bytes: the common head and tail
    // of old and new are left out of the patch.
    int first = span.header, last = span.end;
    size_t a = 0, b = lines.size();
    while (first < last && a < b && file.lines[(size_t)first].text == lines[a])
        first++, a++;
    while (last > first && b > a && file.lines[(size_t)last - 1].text == lines[b - 1])
        last--, b--;
    std::vector<kvx_line> added;
    for (size_t i = a; i < b; i++)
        added.push_back({lines[i], ending});
    // The file's last line keeps having no ending.
    if (last == (int)file.lines.size() && last > first && file.lines.back().end.empty() && !added.empty())
        added.back().end = "";
    return splice(file, first, last, added);
}

kvx_patch kvx_delete(kvx_file &file, int section)
{
    kvx_span span;
    if (!valid(file, section, &span))
        return {};
    return splice(file, span.header, span.end, {});
}

kvx_patch kvx_insert(kvx_file &file, const std::string &text, int after)
{
    const std::vector<kvx_span> spans = kvx_sections(file);
    const std::string ending = file_ending(file);
    std::vector<kvx_line> added;
    for (const std::string &l : text_lines(text))
        added.push_back({l, ending});
    if (after >= 0 && after < (int)spans.size() - 1) {
        // Right after this one, before the comments of the next, after a
        // blank line.
        const int at = spans[(size_t)after].end;
        added.insert(added.begin(), {"", ending});
        return splice(file, at, at, added);
    }
    // At the end, after a blank line; a last line without an ending gets one.
    const int n = (int)file.lines.size();
    if (n == 0)
        return splice(file, 0, 0, added);
    std::vector<kvx_line> tail = {file.lines.back()};
    if (tail[0].end.empty())
        tail[0].end = ending;
    if (!tail[0].text.empty())
        tail.push_back({"", ending});
    tail.insert(tail.end(), added.begin(), added.end());
    return splice(file, n - 1, n, tail);
}

void kvx_apply(kvx_file &file, const kvx_patch &patch)
{
    auto at = file.lines.begin() + patch.first;
    at = file.lines.erase(at, at + (long)patch.removed.size());
    file.lines.insert(at, patch.added.begin(), patch.added.end());
}

kvx_patch kvx_inverse(const kvx_patch &patch)
{
    return {patch.first, patch.added, patch.removed};
}
