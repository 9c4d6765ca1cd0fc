// Live reload. The watcher thread blocks in poll() on the inotify descriptor
// (and on a pipe that wakes it to stop), adds a watch for every directory
// that appears (each real directory once, whatever links lead to it), and
// collects the paths saved, moved or deleted; the main thread does all
// reloading between frames. Only finished writes count (a close after
// writing, or a rename into place), so editors that write a temporary file
// and rename it and editors that truncate and rewrite both give one reload,
// once that file has been quiet for a moment: each file settles on its own,
// so a file written all the time (a log) delays no other, and the engine's
// own recorded frames and screenshots are not changes at all, nor is what
// is rendered into the production's renders/ folder.
#include "engine/watch.h"

#include "core/demo.h"
#include "core/messages.h"
#include "core/script.h"
#include "core/section.h"
#include "engine/section_life.h"
#include "engine/timeline.h"
#include "gfx/capture.h"
#include "gfx/draw2d.h"
#include "gfx/texture.h"
#include "platform/platform.h"

#include <GL/glew.h>
#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

bool watch_requested = false;
bool watch_assets_only = false;

namespace {

// Saves of a file this close together are one burst.
constexpr long long SETTLE_MS = 60;
constexpr uint32_t FILE_EVENTS = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE;
constexpr uint32_t DIR_EVENTS = FILE_EVENTS | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

long long now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

using script_section = script_piece;   // a section's header line and text, as last loaded

struct watcher {
    int fd = -1;
    int wake[2] = {-1, -1};
    std::thread thread;

    // shared with the thread
    std::mutex lock;
    std::map<std::string, long long> changed;   // path relative to the data directory -> its last event
    std::set<std::string> gone_dirs;
    long long overflow_at = 0;             // when events were lost; 0: none were
    std::atomic<bool> pending{false};      // something above waits

    // the thread's own
    std::map<int, std::string> dirs;       // watch descriptor -> directory ("" for the top)

    // the main thread's own
    std::map<std::string, std::string> preambles;                      // script -> its configuration lines
    std::map<std::string, std::vector<script_section>> scripts;       // script -> its sections
    std::vector<watch_error> errors;
    std::set<std::string> told;            // things said once
};

watcher *w = nullptr;

std::string joined(const std::string &dir, const std::string &name)
{
    return dir.empty() ? name : dir + "/" + name;
}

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

// Editors' swap and backup files, and our own hidden work files.
bool ignored(const std::string &name)
{
    return name.empty() || name[0] == '.' || name.back() == '~' || name[0] == '#' ||
           (name.size() > 4 && name.compare(name.size() - 4, 4, ".swp") == 0);
}

// --- the thread ---------------------------------------------------------------------------

void mark(const std::string &path)
{
    std::lock_guard<std::mutex> hold(w->lock);
    w->changed[path] = now_ms();
    w->pending = true;
}

// Watches a directory and everything below it; files already there count as
// changed when `mark_files` (a directory moved in brings its files along).
// inotify gives a directory one watch whatever path reaches it, so a
// directory already watched (through a link, or a link back up the tree) is
// not walked again.
void add_tree(const std::string &dir, bool mark_files)
{
    // The videos the editor renders into the production are not its data.
    if (dir == "renders")
        return;
    const int wd = inotify_add_watch(w->fd, dir.empty() ? "." : dir.c_str(), DIR_EVENTS);
    if (wd < 0 || w->dirs.count(wd))
        return;
    w->dirs[wd] = dir;
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return;
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
        names.emplace_back(e->d_name);
    closedir(d);
    for (const std::string &name : names) {
        if (name == "." || name == ".." || ignored(name))
            continue;
        const std::string path = joined(dir, name);
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            add_tree(path, mark_files);
        else if (mark_files && S_ISREG(st.st_mode))
            mark(path);
    }
}

void thread_main()
{
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{w->fd, POLLIN, 0}, {w->wake[0], POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents)
            return;
        const ssize_t n = read(w->fd, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        for (char *p = buffer; p < buffer + n;) {
            const inotify_event *e = reinterpret_cast<const inotify_event *>(p);
            p += sizeof(inotify_event) + e->len;
            if (e->mask & IN_Q_OVERFLOW) {
                std::lock_guard<std::mutex> hold(w->lock);
                w->overflow_at = now_ms();
                w->pending = true;
                continue;
            }
            auto dir = w->dirs.find(e->wd);
            if (dir == w->dirs.end())
                continue;
            if (e->mask & IN_IGNORED) {
                w->dirs.erase(dir);
                continue;
            }
            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF))
                continue;   // told by its parent
            const std::string name = e->len ? e->name : "";
            if (ignored(name))
                continue;
            const std::string path = joined(dir->second, name);
            if (e->mask & IN_ISDIR) {
                if (e->mask & (IN_CREATE | IN_MOVED_TO)) {
                    add_tree(path, true);
                } else if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
                    std::lock_guard<std::mutex> hold(w->lock);
                    w->gone_dirs.insert(path);
                    w->pending = true;
                }
            } else if ((e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM)) &&
                       !capture_output(path.c_str())) {
                mark(path);
            }
            // a file created is counted when it is closed
        }
    }
}

// --- reloading ----------------------------------------------------------------------------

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
                                   [&](const watch_error &e) { return e.file == file; }),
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
            if ((watch_assets_only || !s->source.empty()) && section_uses(s, path))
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
        if (watch_assets_only) {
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

bool watch_start()
{
    if (w)
        return true;
    w = new watcher;
    w->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w->fd < 0 || pipe(w->wake) != 0) {
        dkernel_warning("watch: cannot watch the data directory: %s", std::strerror(errno));
        watch_stop();
        return false;
    }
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
    add_tree("", false);
    w->thread = std::thread(thread_main);
    std::printf("watch: watching %zu directories for changes\n", w->dirs.size());
    std::fflush(stdout);
    return true;
}

void watch_stop()
{
    if (!w)
        return;
    if (w->thread.joinable()) {
        (void)!write(w->wake[1], "x", 1);
        w->thread.join();
    }
    for (int fd : {w->fd, w->wake[0], w->wake[1]})
        if (fd >= 0)
            close(fd);
    delete w;
    w = nullptr;
}

bool watch_active() { return w != nullptr; }

void watch_frame()
{
    if (!w || !w->pending.load(std::memory_order_relaxed))
        return;
    // The files that have settled; the others wait for their own quiet.
    std::set<std::string> changed, gone;
    bool overflow = false;
    {
        std::lock_guard<std::mutex> hold(w->lock);
        const long long now = now_ms();
        for (auto at = w->changed.begin(); at != w->changed.end();) {
            if (now - at->second >= SETTLE_MS) {
                changed.insert(at->first);
                at = w->changed.erase(at);
            } else {
                ++at;
            }
        }
        gone.swap(w->gone_dirs);
        if (w->overflow_at && now - w->overflow_at >= SETTLE_MS) {
            overflow = true;
            w->overflow_at = 0;
        }
        w->pending = !w->changed.empty() || w->overflow_at != 0;
    }
    if (changed.empty() && gone.empty() && !overflow)
        return;
    if (overflow) {
        // Events were lost: every script is compared with what it held,
        // every picture loaded again.
        say_once("too many changes at once; checking every script and picture");
        for (const auto &[script, parts] : w->scripts)
            if (!watch_assets_only)
                changed.insert(script);
        for (int i = 0; i < texture_count; i++)
            if (const texture *t = tex_get(i); t && !t->created && !t->name.empty())
                changed.insert(normal(t->name));
    }
    for (const std::string &dir : gone)
        say_once(dir + " was moved or deleted; what was loaded from it stays");

    // Reload errors are shown, never fatal, and never wait for a person.
    const fatal_hook hook = messages_fatal_hook();
    const bool batch = platform_batch;
    messages_set_fatal_hook([] { return false; });
    platform_batch = true;
    for (const std::string &path : changed)
        if (is_script(path) && !watch_assets_only)
            script_changed(path);
    for (const std::string &path : changed)
        if (!is_script(path))
            asset_changed(path);
    messages_set_fatal_hook(hook);
    platform_batch = batch;
}

const std::vector<watch_error> &watch_errors()
{
    static const std::vector<watch_error> none;
    return w ? w->errors : none;
}

void watch_overlay()
{
    if (!w || w->errors.empty() || overlay_font.texture < 0)
        return;
    const float width = (float)demo_state.gl_width, height = (float)demo_state.gl_height;
    // Small enough for about fifty characters a line; each error takes up
    // to three lines, the box at most nine.
    font f = overlay_font;
    f.glyph_size = std::clamp(width / 52, 8.0f, std::max(8.0f, overlay_font.glyph_size));
    const float size = f.glyph_size;
    const size_t fit = (size_t)std::max(8.0f, width / (size * f.spacing) - 1);
    std::vector<std::string> lines;
    for (const watch_error &e : w->errors) {
        std::string text = e.file + (e.line ? ":" + std::to_string(e.line) : "") + ": " + e.message;
        for (int part = 0; part < 3 && !text.empty(); part++) {
            if (part == 2 && text.size() > fit)
                text = text.substr(0, fit - 3) + "...";
            lines.push_back(text.substr(0, fit));
            text = text.size() > fit ? "  " + text.substr(fit) : "";
        }
    }
    if (lines.size() > 9)
        lines.resize(9);
    const float top = height - size * ((float)lines.size() + 1);

    // A dark box across the bottom of the frame.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, width, height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(0.25f, 0, 0, 0.9f);
    glBegin(GL_QUADS);
    glVertex2f(0, top);
    glVertex2f(width, top);
    glVertex2f(width, height);
    glVertex2f(0, height);
    glEnd();
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);

    f.red = 1;
    f.green = 0.9f;
    f.blue = 0.6f;
    f.alpha = 1;
    for (size_t i = 0; i < lines.size(); i++) {
        f.x = size * 0.5f;
        f.y = top + size * (0.5f + (float)i);
        font_print(f, "%s", lines[i].c_str());
    }
    glColor4f(1, 1, 1, 1);
}
