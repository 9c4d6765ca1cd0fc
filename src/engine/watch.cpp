// Watching the data directory for saves. A thread of its own blocks in
// poll() on the inotify descriptor (and on a pipe that wakes it to stop),
// adds a watch for every directory that appears (each real directory once,
// whatever links lead to it), and queues the paths saved, moved or deleted;
// it never touches the production. Only finished writes count (a close after
// writing, or a rename into place), so editors that write a temporary file
// and rename it and editors that truncate and rewrite both give one change,
// once that file has been quiet for a moment: each file settles on its own,
// so a file written all the time (a log) delays no other, and the engine's
// own recorded frames and screenshots are not changes at all, nor is what
// is rendered into the production's renders/ folder.
#include "engine/watch.h"

#include "core/messages.h"
#include "gfx/capture.h"

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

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
};

watcher *w = nullptr;

std::string joined(const std::string &dir, const std::string &name)
{
    return dir.empty() ? name : dir + "/" + name;
}

// Editors' swap and backup files, and our own hidden work files.
bool ignored(const std::string &name)
{
    return name.empty() || name[0] == '.' || name.back() == '~' || name[0] == '#' ||
           (name.size() > 4 && name.compare(name.size() - 4, 4, ".swp") == 0);
}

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

bool watch_take(watch_changes *out)
{
    if (!w || !w->pending.load(std::memory_order_relaxed))
        return false;
    // The files that have settled; the others wait for their own quiet.
    *out = {};
    {
        std::lock_guard<std::mutex> hold(w->lock);
        const long long now = now_ms();
        for (auto at = w->changed.begin(); at != w->changed.end();) {
            if (now - at->second >= SETTLE_MS) {
                out->files.insert(at->first);
                at = w->changed.erase(at);
            } else {
                ++at;
            }
        }
        out->gone_dirs.swap(w->gone_dirs);
        if (w->overflow_at && now - w->overflow_at >= SETTLE_MS) {
            out->overflow = true;
            w->overflow_at = 0;
        }
        w->pending = !w->changed.empty() || w->overflow_at != 0;
    }
    return !out->files.empty() || !out->gone_dirs.empty() || out->overflow;
}
