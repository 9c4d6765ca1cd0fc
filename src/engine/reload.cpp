// Live reload: between frames, what the watcher queued is taken and loaded
// again. Every changed script has its changed sections replaced in place,
// every changed picture is loaded again into the slot that holds it, and
// every section that names another changed file (model, layer file,
// spline, shader source, music) is made again. A failure keeps the last good
// version running and is listed (file, line, message) until the file is
// fixed; the list is drawn at the bottom of the frame.
#include "engine/reload.h"

#include "core/demo.h"
#include "core/messages.h"
#include "core/script.h"
#include "core/section.h"
#include "engine/section_life.h"
#include "engine/timeline.h"
#include "engine/watch.h"
#include "gfx/draw2d.h"
#include "gfx/texture.h"
#include "platform/platform.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <set>

reload_options live_reload;

namespace {

using script_section = script_piece;   // a section's header line and text, as last loaded

// What the reloads remember, the main thread's alone.
struct reload_state {
    std::map<std::string, std::string> preambles;                      // script -> its configuration lines
    std::map<std::string, std::vector<script_section>> scripts;       // script -> its sections
    std::vector<reload_error> errors;
    std::set<std::string> told;            // things said once
};

reload_state *w = nullptr;

// "./data//x.tga" -> "data/x.tga".
std::string normal(std::string path)
{
    while (path.compare(0, 2, "./") == 0)
        path.erase(0, 2);
    for (size_t at; (at = path.find("//")) != std::string::npos;)
        path.erase(at, 1);
    for (size_t at; (at = path.find("/./")) != std::string::npos;)
        path.erase(at, 2);
    return path;
}

std::string base_name(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_script(const std::string &path) { return base_name(path).find(".kvx") != std::string::npos; }

void error_add(const std::string &file, int line, std::string message)
{
    // One line: compiler logs come in several.
    for (char &c : message)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    while (!message.empty() && message.back() == ' ')
        message.pop_back();
    w->errors.push_back({file, line, message});
    std::fprintf(stderr, "watch: %s%s%s: %s; the last good version stays\n", file.c_str(), line ? ":" : "",
                 line ? std::to_string(line).c_str() : "", message.c_str());
    std::fflush(stderr);
}

void errors_clear(const std::string &file)
{
    w->errors.erase(std::remove_if(w->errors.begin(), w->errors.end(),
                                   [&](const reload_error &e) { return e.file == file; }),
                    w->errors.end());
}

void say_once(const std::string &what)
{
    if (w->told.insert(what).second) {
        std::printf("watch: %s\n", what.c_str());
        std::fflush(stdout);
    }
}

bool read_file(const std::string &path, std::string *out)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    out->clear();
    char buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out->append(buffer, n);
    std::fclose(f);
    return true;
}

// The sections read from a script, in the order of their headers.
std::vector<section *> sections_of(const std::string &script)
{
    std::vector<section *> found;
    for (section *s = demo_state.section_list; s; s = s->next)
        if (normal(s->source) == script)
            found.push_back(s);
    std::sort(found.begin(), found.end(), [](const section *a, const section *b) { return a->source_line < b->source_line; });
    return found;
}

// Loads one section text of a script; the header keeps its line number in
// messages. Null when it does not parse or load, with the error noted
// against the file that was saved (the script's line, or `asset`).
section *section_from(const std::string &script, const script_section &part, const std::string &asset = "")
{
    const std::string text = std::string((size_t)(part.line - 1), '\n') + part.text;
    std::string message;
    section *s = section_create(text.c_str(), &message, script.c_str());
    if (!s) {
        if (asset.empty())
            error_add(script, part.line, message);
        else
            error_add(asset, 0, message);
        return nullptr;
    }
    s->source = script;
    s->source_line = part.line;
    return s;
}

// Settings that take effect while the production runs; the others wait for
// the next start.
bool runtime_setting(const std::string &line)
{
    static const char *const names[] = {"fps", "timing", "loop", "demo_start", "demo_end", "bpm", "demo_name"};
    char name[SCRIPT_LINE_MAX + 1], value[SCRIPT_LINE_MAX + 1];
    line_split(line.c_str(), name, sizeof name, value, sizeof value);
    return std::any_of(std::begin(names), std::end(names), [&](const char *n) { return std::strcmp(n, name) == 0; });
}

void apply_preamble(const std::string &script, const std::string &text)
{
    std::string applied;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        if (runtime_setting(line))
            applied += line;
        else if (line.find_first_not_of(" \t\r\n") != std::string::npos && line[0] != ';')
            say_once("'" + line.substr(0, line.find_last_not_of("\r\n") + 1) + "' in " + script +
                     " takes effect at the next start");
        at = end;
    }
    if (!applied.empty())
        script_parse(applied.c_str(), script.c_str());
}

void script_changed(const std::string &script)
{
    std::string text;
    if (!read_file(script, &text)) {
        // Gone: its sections go with it, unless its directory went away
        // (moved or renamed), which says nothing about the script.
        const size_t slash = script.rfind('/');
        struct stat st;
        if (slash != std::string::npos && stat(script.substr(0, slash).c_str(), &st) != 0) {
            say_once("the directory of " + script + " is gone; its sections keep running");
            return;
        }
        const std::vector<section *> old = sections_of(script);
        for (section *s : old)
            section_destroy(s);
        w->scripts.erase(script);
        w->preambles.erase(script);
        errors_clear(script);
        std::printf("watch: %s removed with its %zu sections\n", script.c_str(), old.size());
        std::fflush(stdout);
        return;
    }
    errors_clear(script);
    if (const void *nul = std::memchr(text.data(), '\0', text.size())) {
        const size_t offset = (size_t)(static_cast<const char *>(nul) - text.data());
        error_add(script, (int)std::count(text.begin(), text.begin() + (long)offset, '\n') + 1,
                  "binary data in a script");
        return;
    }
    std::string preamble;
    std::vector<script_section> parts;
    script_split(text, &preamble, &parts);
    if (preamble != w->preambles[script])
        apply_preamble(script, preamble);
    w->preambles[script] = preamble;

    std::vector<section *> old = sections_of(script);
    std::vector<script_section> &known = w->scripts[script];
    std::vector<script_section> kept;
    int replaced = 0;
    for (size_t k = 0; k < parts.size(); k++) {
        section *before = k < old.size() ? old[k] : nullptr;
        const bool same = before && k < known.size() && known[k].text == parts[k].text;
        if (same) {
            before->source_line = parts[k].line;
            kept.push_back(parts[k]);
            continue;
        }
        if (section_from(script, parts[k])) {
            if (before)
                section_destroy(before);
            kept.push_back(parts[k]);
            replaced++;
        } else if (before) {
            // The old version goes on; its text is what the next save is
            // compared with.
            kept.push_back(k < known.size() ? known[k] : parts[k]);
        }
    }
    for (size_t k = parts.size(); k < old.size(); k++)
        section_destroy(old[k]);
    known = kept;
    timeline_rebuild();
    std::printf("watch: reloaded %s (%d of %zu sections)\n", script.c_str(), replaced, parts.size());
    std::fflush(stdout);
}

// Whether a section names the file (alone or after a directory of its own).
bool section_uses(const section *s, const std::string &path)
{
    const std::string base = base_name(path);
    auto names = [&](const std::string &value) { return !value.empty() && normal(value) == path; };
    auto ends = [&](const std::string &value) { return !value.empty() && base_name(normal(value)) == base; };
    for (int i = 0; i < s->string_count; i++)
        if (names(s->strings[i]) || ends(s->strings[i]))
            return true;
    for (int i = 0; i < s->spline_count; i++)
        if (names(s->spline_files[i]) || ends(s->spline_files[i]))
            return true;
    return false;
}

void asset_changed(const std::string &path)
{
    // Who uses it: the slots holding it as a picture, else the sections
    // that name it. A file nothing uses (an editor's temporary file, a new
    // picture no section names yet) is left alone.
    std::vector<int> slots;
    for (int i = 0; i < texture_count; i++)
        if (const texture *t = tex_get(i); t && !t->created && normal(t->name) == path)
            slots.push_back(i);
    std::vector<section *> users;
    if (slots.empty())
        for (section *s = demo_state.section_list; s; s = s->next)
            if ((live_reload.assets_only || !s->source.empty()) && section_uses(s, path))
                users.push_back(s);
    if (slots.empty() && users.empty())
        return;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        say_once(path + " is gone; what was loaded from it stays");
        return;
    }
    errors_clear(path);
    bool failed = false;
    // Pictures are loaded again into the slots that hold them, so every
    // section sharing a slot sees the change.
    for (int slot : slots) {
        const int errors = messages_error_count();
        if (!tex_reload(slot)) {
            error_add(path, 0, messages_error_count() != errors ? messages_last_error() : "cannot be loaded");
            failed = true;
        }
    }
    for (section *s : users) {
        const std::string script = normal(s->source);
        auto known = w->scripts.find(script);
        const std::vector<section *> order = sections_of(script);
        const size_t k = (size_t)(std::find(order.begin(), order.end(), s) - order.begin());
        const bool read = known != w->scripts.end() && k < known->second.size();
        if (live_reload.assets_only) {
            // Its text as the editor last sent it, or as the script held it
            // when the engine started (the editor has not changed it since).
            std::string text = s->text, message;
            if (text.empty() && read)
                text = std::string((size_t)(known->second[k].line - 1), '\n') + known->second[k].text;
            if (!section_reload(s, text, &message)) {
                error_add(path, 0, message);
                failed = true;
            }
            continue;
        }
        if (!read)
            continue;
        if (section_from(script, known->second[k], path))
            section_destroy(s);
        else
            failed = true;
    }
    timeline_rebuild();
    if (!failed) {
        std::printf("watch: reloaded %s\n", path.c_str());
        std::fflush(stdout);
    }
}

} // namespace

bool reload_start()
{
    if (w)
        return true;
    w = new reload_state;
    // What each script holds now, to compare saves with.
    for (section *s = demo_state.section_list; s; s = s->next) {
        const std::string script = normal(s->source);
        if (script.empty() || w->scripts.count(script))
            continue;
        std::string text;
        if (!read_file(script, &text))
            continue;   // inside an archive: not watched
        std::string preamble;
        std::vector<script_section> parts;
        script_split(text, &preamble, &parts);
        w->preambles[script] = preamble;
        // Only sections that were read from these very lines line up.
        if (parts.size() == sections_of(script).size())
            w->scripts[script] = parts;
        else
            w->scripts[script] = {};
    }
    if (!watch_start()) {
        reload_stop();
        return false;
    }
    return true;
}

void reload_stop()
{
    watch_stop();
    delete w;
    w = nullptr;
}

void reload_frame()
{
    watch_changes taken;
    if (!w || !watch_take(&taken))
        return;
    std::set<std::string> &changed = taken.files;
    const bool overflow = taken.overflow;
    if (overflow) {
        // Events were lost: every script is compared with what it held,
        // every picture loaded again.
        say_once("too many changes at once; checking every script and picture");
        for (const auto &[script, parts] : w->scripts)
            if (!live_reload.assets_only)
                changed.insert(script);
        for (int i = 0; i < texture_count; i++)
            if (const texture *t = tex_get(i); t && !t->created && !t->name.empty())
                changed.insert(normal(t->name));
    }
    for (const std::string &dir : taken.gone_dirs)
        say_once(dir + " was moved or deleted; what was loaded from it stays");

    // Reload errors are shown, never fatal, and never wait for a person.
    const fatal_hook hook = messages_fatal_hook();
    const bool batch = platform_batch;
    messages_set_fatal_hook([] { return false; });
    platform_batch = true;
    for (const std::string &path : changed)
        if (is_script(path) && !live_reload.assets_only)
            script_changed(path);
    for (const std::string &path : changed)
        if (!is_script(path))
            asset_changed(path);
    messages_set_fatal_hook(hook);
    platform_batch = batch;
}


const std::vector<reload_error> &reload_errors()
{
    static const std::vector<reload_error> none;
    return w ? w->errors : none;
}

void reload_overlay()
{
    if (!w || w->errors.empty())
        return;
    std::vector<std::string> texts;
    for (const reload_error &e : w->errors)
        texts.push_back(e.file + (e.line ? ":" + std::to_string(e.line) : "") + ": " + e.message);
    error_box_draw(texts);
}
