// Finding and reading the production's scripts for the editor, with the
// data directory as a fence: nothing outside it is read. Its edits are in
// production_edit.cpp, the questions asked of it in production_query.cpp.
#include "editor/production.h"

#include "formats/archive_search.h"
#include "formats/kvx_grammar.h"
#include "formats/spline_text.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <zzip/lib.h>

namespace fs = std::filesystem;

namespace {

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

bool production_contains(const editor_production &p, const std::string &path)
{
    if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos)
        return false;
    for (const fs::path &part : fs::path(path))
        if (part == "..")
            return false;
    return inside(fs::path(p.root), fs::path(p.root) / path);
}

namespace {

// The scripts below the data directory, sorted: ".kvx" files that are not
// hidden (the editor's own temporary files are), in folders that are not
// hidden, that stay inside the directory.
std::vector<std::string> script_paths(const fs::path &real)
{
    std::error_code ec;
    std::vector<std::string> paths;
    for (fs::recursive_directory_iterator it(real, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_directory(ec) && (name == "Tessera.app" || name[0] == '.')) {
            it.disable_recursion_pending();
            continue;
        }
        if (name[0] == '.' || name.find(".kvx") == std::string::npos || !it->is_regular_file(ec) ||
            !inside(real, it->path()))
            continue;
        paths.push_back(fs::relative(it->path(), real).generic_string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace

std::string production_stamp(const std::string &root)
{
    std::string stamp;
    std::error_code ec;
    std::vector<std::string> paths = script_paths(fs::path(root));
    paths.push_back(TEMPO_FILE);   // its grid and markers show in the page too
    for (const std::string &path : paths) {
        const fs::path full = fs::path(root) / path;
        const auto size = fs::file_size(full, ec);
        const auto time = fs::last_write_time(full, ec).time_since_epoch().count();
        stamp += path + "\n" + std::to_string(size) + " " + std::to_string(time) + "\n";
    }
    return stamp;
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
    for (const std::string &path : script_paths(real)) {
        std::ifstream in(real / path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        out->scripts.push_back({path, kvx_parse(bytes.str())});
    }
    // The tempo file is always held (empty when there is none), so that a
    // save of it from elsewhere is noticed like a script's.
    out->files.clear();
    std::ifstream tempo(real / TEMPO_FILE, std::ios::binary);
    std::stringstream bytes;
    if (tempo)
        bytes << tempo.rdbuf();
    out->files.push_back({TEMPO_FILE, kvx_parse(bytes.str())});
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
            s.type = std::string(kvx_header_type(script.file.lines[(size_t)spans[(size_t)i].header].text));
            s.family = kvx_family(s.type);
            s.id = kvx_get(script.file, i, "id");
            s.start = production_number(kvx_get(script.file, i, "start"), 0);
            s.end = production_number(kvx_get(script.file, i, "end"), 0);
            s.layer = (int)production_number(kvx_get(script.file, i, "layer"), 0);
            s.enabled = production_number(kvx_get(script.file, i, "enabled"), 1) != 0;
            s.text = kvx_section_text(script.file, i);
            out.push_back(s);
        }
    }
    return out;
}

double production_number(const std::string &text, double fallback)
{
    if (text.empty())
        return fallback;
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return end == text.c_str() ? fallback : v;
}

std::string production_read_bytes(const std::filesystem::path &path, bool *ok)
{
    std::ifstream in(path, std::ios::binary);
    *ok = (bool)in;
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

