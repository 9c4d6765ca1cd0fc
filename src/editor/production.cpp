// Finding and reading the production's scripts for the editor, with the
// data directory as a fence: nothing outside it is read.
#include "editor/production.h"

#include <algorithm>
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
