// Finding and reading the production's scripts for the editor, with the
// data directory as a fence: nothing outside it is read.
#include "editor/production.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <strings.h>

namespace fs = std::filesystem;

namespace {

struct family_row {
    const char *prefix;   // a type name, or the start of one ending in '*'
    const char *family;
};

constexpr family_row families[] = {
    {"background", "image"}, {"image*", "image"}, {"loading", "image"}, {"saveBuffer", "image"},
    {"renderBuffer", "image"}, {"efx*", "effect"}, {"object*", "3d"}, {"macroBox", "3d"}, {"particle*", "particles"},
    {"pathway", "particles"}, {"ray", "particles"}, {"paintex", "particles"}, {"sound", "sound"},
    {"camera", "camera"}, {"light", "camera"}, {"glsl*", "shader"},
};

std::string header_type(const std::string &header)
{
    const size_t close = header.find(']');
    return header.substr(1, close == std::string::npos ? std::string::npos : close - 1);
}

double number(const std::string &text, double fallback)
{
    if (text.empty())
        return fallback;
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return end == text.c_str() ? fallback : v;
}

bool inside(const fs::path &root, const fs::path &path)
{
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(path, ec);
    if (ec)
        return false;
    auto r = root.begin(), p = real.begin();
    for (; r != root.end(); ++r, ++p)
        if (p == real.end() || *r != *p)
            return false;
    return true;
}

} // namespace

const char *section_family(const std::string &type)
{
    for (const family_row &row : families) {
        const std::string prefix = row.prefix;
        const bool wild = prefix.back() == '*';
        const std::string stem = wild ? prefix.substr(0, prefix.size() - 1) : prefix;
        if (wild ? strncasecmp(type.c_str(), stem.c_str(), stem.size()) == 0 : strcasecmp(type.c_str(), stem.c_str()) == 0)
            return row.family;
    }
    return "other";
}

bool production_contains(const editor_production &p, const std::string &path)
{
    if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos)
        return false;
    for (const fs::path &part : fs::path(path))
        if (part == "..")
            return false;
    return inside(fs::path(p.root), fs::path(p.root) / path);
}

bool production_load(const std::string &root, editor_production *out, std::string *why)
{
    std::error_code ec;
    const fs::path real = fs::canonical(root, ec);
    if (ec || !fs::is_directory(real, ec)) {
        *why = "cannot read the data directory '" + root + "'";
        return false;
    }
    out->root = real.string();
    out->scripts.clear();
    std::vector<std::string> paths;
    for (fs::recursive_directory_iterator it(real, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_directory(ec) && (name == "Tessera.app" || name[0] == '.')) {
            it.disable_recursion_pending();
            continue;
        }
        if (name.find(".kvx") == std::string::npos || !it->is_regular_file(ec) || !inside(real, it->path()))
            continue;
        paths.push_back(fs::relative(it->path(), real).generic_string());
    }
    std::sort(paths.begin(), paths.end());
    for (const std::string &path : paths) {
        std::ifstream in(real / path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        out->scripts.push_back({path, kvx_parse(bytes.str())});
    }
    return true;
}

std::vector<editor_section> production_sections(const editor_production &p)
{
    std::vector<editor_section> out;
    for (const editor_script &script : p.scripts) {
        const std::vector<kvx_span> spans = kvx_sections(script.file);
        for (int i = 0; i < (int)spans.size(); i++) {
            editor_section s;
            s.script = script.path;
            s.index = i;
            s.line = spans[(size_t)i].header + 1;
            s.type = header_type(script.file.lines[(size_t)spans[(size_t)i].header].text);
            s.family = section_family(s.type);
            s.id = kvx_get(script.file, i, "id");
            s.start = number(kvx_get(script.file, i, "start"), 0);
            s.end = number(kvx_get(script.file, i, "end"), 0);
            s.layer = (int)number(kvx_get(script.file, i, "layer"), 0);
            s.enabled = number(kvx_get(script.file, i, "enabled"), 1) != 0;
            s.text = kvx_section_text(script.file, i);
            out.push_back(s);
        }
    }
    return out;
}

namespace {

std::string read_bytes(const fs::path &path, bool *ok)
{
    std::ifstream in(path, std::ios::binary);
    *ok = (bool)in;
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Written beside the script under a hidden name, then renamed over it: a
// reader sees the old bytes or the new ones, never half of them.
bool write_atomic(const fs::path &path, const std::string &bytes, std::string *why)
{
    const fs::path temporary = path.parent_path() / ("." + path.filename().string() + ".tessera-edit");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << bytes;
        out.flush();
        if (!out) {
            *why = "cannot write '" + temporary.string() + "'";
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) {
        fs::remove(temporary, ec);
        *why = "cannot replace '" + path.string() + "'";
        return false;
    }
    return true;
}

editor_script *find_script(editor_production &p, const std::string &script, std::string *why)
{
    for (editor_script &s : p.scripts)
        if (s.path == script) {
            if (!production_contains(p, script)) {
                *why = "'" + script + "' leads out of the data directory";
                return nullptr;
            }
            return &s;
        }
    *why = "no script '" + script + "' in the production";
    return nullptr;
}

// The script as it is on disk now; a change made outside the editor wins,
// and the editor's edits of that script before it can no longer be undone.
bool refresh(editor_production &p, editor_history &h, editor_script &s, std::string *why)
{
    bool ok = false;
    const std::string bytes = read_bytes(fs::path(p.root) / s.path, &ok);
    if (!ok) {
        *why = "cannot read '" + s.path + "'";
        return false;
    }
    if (bytes == kvx_bytes(s.file))
        return true;
    s.file = kvx_parse(bytes);
    for (auto *list : {&h.done, &h.undone})
        list->erase(std::remove_if(list->begin(), list->end(), [&](const editor_edit &e) { return e.script == s.path; }),
                    list->end());
    return true;
}

std::string number_text(double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

bool step(editor_production &p, editor_history &h, bool undo, std::string *why)
{
    std::vector<editor_edit> &from = undo ? h.done : h.undone, &to = undo ? h.undone : h.done;
    if (from.empty()) {
        *why = undo ? "nothing to undo" : "nothing to redo";
        return false;
    }
    editor_edit e = from.back();
    editor_script *s = find_script(p, e.script, why);
    if (!s || !refresh(p, h, *s, why))
        return false;
    if (from.empty() || from.back().script != e.script) {
        *why = "'" + e.script + "' was changed outside the editor; its edits before cannot be undone";
        return false;
    }
    from.pop_back();
    kvx_file changed = s->file;
    if (undo)
        for (auto patch = e.patches.rbegin(); patch != e.patches.rend(); ++patch)
            kvx_apply(changed, kvx_inverse(*patch));
    else
        for (const kvx_patch &patch : e.patches)
            kvx_apply(changed, patch);
    if (!write_atomic(fs::path(p.root) / s->path, kvx_bytes(changed), why)) {
        from.push_back(e);
        return false;
    }
    s->file = changed;
    to.push_back(e);
    return true;
}

} // namespace

bool production_set(editor_production &p, editor_history &h, const std::string &script, int index,
                    const std::vector<std::pair<std::string, double>> &values, std::string *why)
{
    editor_script *s = find_script(p, script, why);
    if (!s || !refresh(p, h, *s, why))
        return false;
    if (index < 0 || index >= (int)kvx_sections(s->file).size()) {
        *why = "'" + script + "' has no section " + std::to_string(index);
        return false;
    }
    kvx_file changed = s->file;
    editor_edit e{script, {}};
    for (const auto &[name, value] : values) {
        if (name != "start" && name != "end" && name != "layer" && name != "enabled") {
            *why = "'" + name + "' cannot be set here (start, end, layer, enabled)";
            return false;
        }
        if (!std::isfinite(value) || ((name == "layer" || name == "enabled") && value != std::floor(value))) {
            *why = "'" + name + "' needs " + (name == "layer" || name == "enabled" ? "a whole number" : "a number");
            return false;
        }
        e.patches.push_back(kvx_set(changed, index, name, number_text(value)));
    }
    if (!write_atomic(fs::path(p.root) / s->path, kvx_bytes(changed), why))
        return false;
    s->file = changed;
    h.done.push_back(e);
    h.undone.clear();
    return true;
}

bool production_undo(editor_production &p, editor_history &h, std::string *why) { return step(p, h, true, why); }

bool production_reload(editor_production &p, editor_history &h, std::string *why)
{
    editor_production fresh;
    if (!production_load(p.root, &fresh, why))
        return false;
    for (const editor_script &old : p.scripts) {
        const auto now = std::find_if(fresh.scripts.begin(), fresh.scripts.end(),
                                      [&](const editor_script &s) { return s.path == old.path; });
        if (now != fresh.scripts.end() && kvx_bytes(now->file) == kvx_bytes(old.file))
            continue;
        for (auto *list : {&h.done, &h.undone})
            list->erase(std::remove_if(list->begin(), list->end(),
                                       [&](const editor_edit &e) { return e.script == old.path; }),
                        list->end());
    }
    p = std::move(fresh);
    return true;
}

bool production_redo(editor_production &p, editor_history &h, std::string *why) { return step(p, h, false, why); }
