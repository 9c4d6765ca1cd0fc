// What the editor asks of a production: its settings, its music, and the
// curves and shader sources of a section (from files on disk, or read only
// from inside an archive).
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

// The last match in script order wins, since each matching line overwrites `found`: "record_fps
// 30" with "record_fps 60" further on gives 60. Names compare without regard to case, and
// `otherwise` comes back when nothing matches.
double production_setting(const editor_production &p, const char *name, double otherwise)
{
    double found = otherwise;
    for (const editor_script &script : p.scripts)
        for (const kvx_line &l : script.file.lines) {
            std::istringstream words(l.text);
            std::string word;
            double value = 0;
            // A line counts only when its second word reads as a finite number; a name alone, or
            // one followed by text, leaves the earlier value standing.
            if (words >> word >> value && strcasecmp(word.c_str(), name) == 0 && std::isfinite(value))
                found = value;
        }
    return found;
}

// Two passes: the frame rate comes from the lines of all scripts, the last positive record_fps
// winning, while the file, parameters and times come from the first enabled sound section alone.
production_music production_sound(const editor_production &p)
{
    production_music m;
    for (const editor_script &script : p.scripts) {
        for (const kvx_line &l : script.file.lines) {
            std::istringstream words(l.text);
            std::string name;
            float value = 0;
            if (words >> name >> value && strcasecmp(name.c_str(), "record_fps") == 0 && value > 0)
                m.fps = value;
        }
    }
    for (const editor_section &s : production_sections(p)) {
        if (strcasecmp(s.type.c_str(), "sound") != 0 || !s.enabled)
            continue;
        const kvx_file text = kvx_parse(s.text);
        // The first matching variable names the file, because a filled m.path shuts that branch.
        // For param the last line wins, and has_params is true only when all three numbers on that
        // line were read.
        for (const kvx_line &l : text.lines) {
            std::istringstream words(l.text);
            std::string name;
            words >> name;
            // The file is the section's string variable: 's' and a capital.
            if (name.size() > 1 && name[0] == 's' && std::isupper((unsigned char)name[1]) && m.path.empty())
                words >> m.path;
            else if (name == "param")
                m.has_params = (bool)(words >> m.params[0] >> m.params[1] >> m.params[2]);
        }
        m.start = s.start;
        m.end = s.end;
        break;
    }
    return m;
}

namespace {

// A file the engine would find inside an archive of the data directory (for
// a/b/c: a/b, a/b.dat or a/b.zip holding "c", then a... holding "b/c"), as
// its bytes and the archive's name; false when there is none.
bool archive_bytes(const editor_production &p, const std::string &path, std::string *bytes, std::string *archive)
{
    // The filter accepts a candidate archive name only if it lies inside the data directory and is
    // a regular file. With the error_code overload a failed lookup counts as "no" instead of
    // throwing.
    ZZIP_FILE *f = archive_find(path, p.root, [&](const std::string &name) {
        std::error_code ec;
        return production_contains(p, name) && fs::is_regular_file(fs::path(p.root) / name, ec);
    }, archive);
    if (!f)
        return false;
    bytes->clear();
    char buffer[8192];
    zzip_ssize_t n;
    // No further read begins once the size reaches EDITOR_TEXT_MAX * 16, which bounds the memory a
    // large member can take; the last piece may pass that limit by less than one buffer.
    while ((n = zzip_file_read(f, buffer, sizeof buffer)) > 0 && bytes->size() < EDITOR_TEXT_MAX * 16)
        bytes->append(buffer, (size_t)n);
    // The handle is closed whether or not the reading went well; a negative n, a read error, then
    // becomes false.
    zzip_fclose(f);
    return n >= 0;
}

// The spline lines of a section text: the file and the duration it gives.
std::vector<std::pair<std::string, std::string>> splines_of(const std::string &text)
{
    // Line order is kept, and a file bound twice is listed twice. The duration stays text so that
    // production_curves can tell a missing one from a given one: "cam 4.5" gives ("cam", "4.5")
    // and "cam" gives ("cam", "").
    std::vector<std::pair<std::string, std::string>> found;
    const kvx_file lines = kvx_parse(text);
    for (const kvx_line &l : lines.lines) {
        if (kvx_kind(l.text) != KVX_VARIABLE)
            continue;
        const kvx_words w = kvx_split(l.text);
        if (kvx_classify(w.name) != KVX_VAR_SPLINE)
            continue;
        std::istringstream words{std::string(w.value)};
        std::string file, duration;
        words >> file >> duration;
        if (!file.empty())
            found.emplace_back(file, duration);
    }
    return found;
}

// A glslshaderbind's vertex and fragment sources: its first two strings
// (none for other types, or fewer than two strings).
std::vector<std::string> shaders_of(const editor_section &s)
{
    // The result holds either no strings or exactly two, so callers need only test for empty.
    // Position carries meaning: production_sources takes the first as the vertex source and the
    // second as the fragment source.
    std::vector<std::string> found;
    if (strcasecmp(s.type.c_str(), "glslshaderbind") != 0)
        return found;
    // Looping over a member of the temporary keeps the whole parse result alive until the loop
    // ends, so the lines stay valid.
    for (const kvx_line &l : kvx_parse(s.text).lines) {
        if (kvx_kind(l.text) != KVX_VARIABLE)
            continue;
        const kvx_words w = kvx_split(l.text);
        if (kvx_classify(w.name) == KVX_VAR_STRING && found.size() < 2)
            found.emplace_back(w.value);
    }
    if (found.size() < 2)
        found.clear();
    return found;
}

} // namespace

// Names are compared as exact strings: "a/b" and "./a/b" count as different files here. A section
// is listed once even if it uses the file several times.
std::vector<editor_section> production_binding(const editor_production &p, const std::string &file)
{
    std::vector<editor_section> out;
    for (const editor_section &s : production_sections(p)) {
        bool binds = false;
        for (const auto &[other, ignored] : splines_of(s.text))
            binds = binds || other == file;
        for (const std::string &other : shaders_of(s))
            binds = binds || other == file;
        if (binds)
            out.push_back(s);
    }
    return out;
}

// The sections that bind or compile a file, by id (or "script:line").
static std::vector<std::string> binding_names(const editor_production &p, const std::string &file)
{
    // The list includes the section the caller is asking about, since that one uses the file too.
    std::vector<std::string> names;
    for (const editor_section &s : production_binding(p, file))
        names.push_back(s.id.empty() ? s.script + ":" + std::to_string(s.line) : s.id);
    return names;
}

// The section `index` of `script`; false with a reason when there is none.
static bool section_at(const editor_production &p, const std::string &script, int index, editor_section *out,
                       std::string *why)
{
    // Moving the section out is fine because the loop is left at once and the emptied element is
    // not read again.
    for (editor_section &s : production_sections(p))
        if (s.script == script && s.index == index) {
            *out = std::move(s);
            return true;
        }
    *why = "'" + script + "' has no section " + std::to_string(index);
    return false;
}

// False concerns the section as a whole: it does not exist or has no shader pair. A source that
// cannot be shown still gets an entry, with `problem` and `read_only` set, and the result stays
// true.
bool production_sources(const editor_production &p, const std::string &script, int index,
                        std::vector<editor_source> *out, std::string *why)
{
    editor_section at;
    if (!section_at(p, script, index, &at, why))
        return false;
    const std::vector<std::string> files = shaders_of(at);
    if (files.empty()) {
        *why = "the section compiles no shaders (a glslshaderbind with its vertex and fragment sources does)";
        return false;
    }
    // Cleared only after both checks, so a false return leaves the caller's list as it was.
    out->clear();
    for (size_t i = 0; i < files.size(); i++) {
        editor_source src;
        src.file = files[i];
        src.role = i == 0 ? "vertex" : "fragment";
        src.sections = binding_names(p, src.file);
        std::error_code ec;
        std::string archive;
        bool ok = false;
        // Containment is tested before the disk or an archive is touched. After that a file on
        // disk wins over one of the same name in an archive.
        if (!production_contains(p, src.file)) {
            src.problem = "'" + src.file + "' is not inside the data directory";
            src.read_only = true;
        } else if (fs::is_regular_file(fs::path(p.root) / src.file, ec)) {
            src.text = production_read_bytes(fs::path(p.root) / src.file, &ok);
            // A failed read and an oversized file end the same way; the text is emptied so the
            // entry does not show content beside "cannot be read".
            if (!ok || src.text.size() > EDITOR_TEXT_MAX * 16) {
                src.text.clear();
                src.problem = "'" + src.file + "' cannot be read";
                src.read_only = true;
            }
        } else if (archive_bytes(p, src.file, &src.text, &archive)) {
            // The text stays filled here, so a non-empty `problem` does not by itself mean there
            // is nothing to show.
            src.problem = "'" + src.file + "' is inside the archive '" + archive +
                          "': shown, not edited (and the engine compiles shader sources only from files on disk)";
            src.read_only = true;
        } else {
            src.problem = "'" + src.file + "' is not there: neither a file nor inside an archive of the data directory";
            src.read_only = true;
        }
        out->push_back(std::move(src));
    }
    return true;
}

bool production_curves(const editor_production &p, const std::string &script, int index,
                       std::vector<editor_curve> *out, std::string *why)
{
    editor_section at;
    if (!section_at(p, script, index, &at, why))
        return false;
    out->clear();
    for (const auto &[file, duration] : splines_of(at.text)) {
        editor_curve c;
        c.file = file;
        // The section's length is the fallback: a section from 10 to 25 gives 15, and a "4" after
        // the file name replaces that with 4. Text that does not start with a number leaves 15 and
        // duration_given unset.
        c.duration = at.end - at.start;
        if (!duration.empty()) {
            float given = 0;
            if (std::sscanf(duration.c_str(), "%f", &given) == 1) {
                c.duration = given;
                c.duration_given = true;
            }
        }
        c.sections = binding_names(p, file);
        std::error_code ec;
        // `archive` also marks where the bytes came from. archive_bytes is tried only when there
        // is no regular file on disk, so an empty name further down means the bytes are still to
        // be read from disk.
        std::string bytes, archive;
        bool ok = false;
        if (!production_contains(p, file)) {
            c.problem = "'" + file + "' is not inside the data directory";
            c.read_only = true;
        } else if (!fs::is_regular_file(fs::path(p.root) / file, ec) && !archive_bytes(p, file, &bytes, &archive)) {
            c.problem = "'" + file + "' is not there: neither a file nor inside an archive of the data directory";
            c.read_only = true;
        } else {
            if (archive.empty())
                bytes = production_read_bytes(fs::path(p.root) / file, &ok);
            else
                ok = true;
            const kvx_file text = kvx_parse(bytes);
            std::vector<std::string> lines;
            for (const kvx_line &l : text.lines)
                lines.push_back(l.text);
            const std::vector<spline_text_key> keys = spline_text_keys(lines);
            // After a failed read the parsed keys are not judged at all; the fixed message takes
            // their place.
            const std::string problem = ok ? spline_text_problem(keys) : "cannot be read";
            if (!problem.empty()) {
                c.problem = "'" + file + "': " + problem;
                c.read_only = true;
            } else {
                // keys[0] relies on spline_text_problem having objected to an empty list. The
                // channel count is taken from the first key alone.
                c.channels = (int)keys[0].numbers.size();
                for (const spline_text_key &k : keys) {
                    std::vector<float> values;
                    for (const spline_text_number &n : k.numbers)
                        values.push_back(n.value);
                    c.keys.push_back(values);
                    // Stored one above the key's own line value, so 0 becomes 1. `keys` and
                    // `lines` grow together: the same index in both means the same key.
                    c.lines.push_back(k.line + 1);
                }
                if (!archive.empty()) {
                    c.problem = "'" + file + "' is inside the archive '" + archive + "': shown, not edited";
                    c.read_only = true;
                }
            }
        }
        out->push_back(std::move(c));
    }
    return true;
}
