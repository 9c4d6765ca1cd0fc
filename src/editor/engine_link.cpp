// Starting, watching and driving the editor's engine through the slave
// protocol's client: one object per editor session, whose state (the
// process, the thread that asks it how it is, the threads that read its
// pictures and its words) ends with it.
#include "editor/engine_link.h"
#include "editor/engine_steps.h"

#include "platform/process.h"

#include "gfx/preview.h"
#include "remote/slave_client.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <functional>
#include <mutex>
#include <thread>

namespace {

constexpr const char *ENGINE_HOST = "127.0.0.1";
const std::string ENGINE_PORT = std::to_string(SLAVE_PORT);

// Pictures are read only while a page watches: otherwise the pipe fills,
// the engine's encoder waits on it, and the engine stops reading frames
// back (it never waits itself), so an editor nobody looks at costs nothing.
constexpr auto PREVIEW_IDLE = std::chrono::seconds(2);

// How long an edit waits for an engine that is starting before it is left
// to read the files itself.
constexpr int ENGINE_START_WAIT_MS = 15000;
// The engine's play state while it loads its sections.
constexpr int ENGINE_LOADING = 0;

bool read_all(int fd, void *data, size_t size)
{
    char *p = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= (size_t)n;
    }
    return true;
}

bool ask(const std::string &operation, const std::string &category, const std::vector<std::string> &args,
         slave_reply *reply, std::string *why, bool *unreached = nullptr)
{
    std::string request, text;
    if (!slave_request(slave_tag(), category, operation, args, &request, why))
        return false;
    if (!slave_ask(ENGINE_HOST, ENGINE_PORT, request, &text, why, 5)) {
        if (unreached)
            *unreached = true;
        return false;
    }
    if (!slave_reply_parse(text, reply)) {
        *why = "the engine answered '" + text + "'";
        return false;
    }
    if (!reply->ok)
        *why = reply->message;
    return reply->ok;
}

} // namespace

struct engine_link::state {
    std::mutex lock;
    engine_status status;
    std::string engine_path, data_dir;
    bool attached = false;
    pid_t engine_pid = -1;
    std::atomic<bool> stopping{false};
    bool answered_since_start = false;   // whether the engine started last has answered yet
    std::thread watcher;                 // asks the engine how it is
    std::vector<std::thread> readers;    // of each started engine's pipes, joined at the end

    // The engine's pictures: read from its pipe by a thread for each engine
    // started, the newest kept for the page.
    struct preview_feed {
        std::mutex lock;
        std::condition_variable arrived;
        std::string jpeg;
        unsigned long seq = 0;
        uint32_t frame = 0;
        float time = 0;
        std::vector<std::chrono::steady_clock::time_point> recent;   // arrivals in the last second
        std::chrono::steady_clock::time_point wanted{};   // when a page last asked for a picture
    } feed;

    // What the engine says of the files it reloads ("watch: ..." lines on its
    // standard output and error) goes to the pages; its other traces are not
    // the editor's, its errors go where the editor's go.
    std::function<void(const std::string &)> on_note;


    void notes_read(int fd, bool echo)
    {
        FILE *in = fdopen(fd, "r");
        if (!in) {
            close(fd);
            return;
        }
        char line[4096];
        while (std::fgets(line, sizeof line, in)) {
            if (echo) {
                std::fputs(line, stderr);
                std::fflush(stderr);
            }
            std::string text = line;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            if (text.rfind("watch: ", 0) == 0 && text.rfind("watch: watching ", 0) != 0 && on_note)
                on_note(text.substr(7));
        }
        std::fclose(in);
    }

    void preview_read(int fd)
    {
        preview_header header;
        std::string jpeg;
        auto watched = [this] {
            std::lock_guard<std::mutex> hold(feed.lock);
            return std::chrono::steady_clock::now() - feed.wanted < PREVIEW_IDLE;
        };
        for (;;) {
            while (!watched()) {
                if (stopping) {
                    close(fd);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!read_all(fd, &header, sizeof header))
                break;
            if (std::memcmp(header.magic, "TPV1", 4) != 0 || header.size > (8u << 20))
                break;
            jpeg.resize(header.size);
            if (!read_all(fd, jpeg.data(), jpeg.size()))
                break;
            {
                std::lock_guard<std::mutex> hold(feed.lock);
                feed.jpeg.swap(jpeg);
                feed.seq++;
                feed.frame = header.frame;
                feed.time = header.time;
                const auto now = std::chrono::steady_clock::now();
                feed.recent.push_back(now);
                while (!feed.recent.empty() && now - feed.recent.front() > std::chrono::seconds(1))
                    feed.recent.erase(feed.recent.begin());
            }
            feed.arrived.notify_all();
        }
        close(fd);
    }

    pid_t spawn_engine()
    {
        std::vector<std::string> args;
        const char *display = std::getenv("DISPLAY");
        if (!display || !*display)
            args = {"xvfb-run", "-a", "-s", "-screen 0 1280x720x24"};   // its own virtual display
        // Its pictures come through a pipe on its descriptor 3.
        // The scripts reach it through the protocol, every other file it
        // reloads itself when another program saves it.
        int pipe_ends[2], out[2], err[2];
        if (pipe2(pipe_ends, O_CLOEXEC) != 0)
            return -1;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(pipe_ends[0]);
            close(pipe_ends[1]);
            return -1;
        }
        if (pipe2(err, O_CLOEXEC) != 0) {
            for (int fd : {pipe_ends[0], pipe_ends[1], out[0], out[1]})
                close(fd);
            return -1;
        }
        args.insert(args.end(), {engine_path, "--batch", "--set", "slave=1", "--set", "debug=1", "--watch-assets",
                                 "--preview-fd", "3", data_dir});
        process_plan plan;
        plan.args = args;
        plan.output = out[1];
        plan.error = err[1];
        plan.pass = {{pipe_ends[1], 3}};
        const pid_t pid = process_start(plan);
        for (int fd : {pipe_ends[1], out[1], err[1]})
            close(fd);
        if (pid > 0) {
            readers.emplace_back([this, fd = pipe_ends[0]] { preview_read(fd); });
            readers.emplace_back([this, fd = out[0]] { notes_read(fd, false); });
            readers.emplace_back([this, fd = err[0]] { notes_read(fd, true); });
        } else {
            for (int fd : {pipe_ends[0], out[0], err[0]})
                close(fd);
        }
        return pid;
    }

    engine_costs costs;   // under `lock`

    // What the frames since the last question cost (the engine's answer to
    // "costs"), into `costs` (the lock held): each frame's tenth of a
    // second gets its figure and the sections' medians of the frames told
    // with it.
    void costs_take(const std::string &answer)
    {
        engine_costs_reading reading;
        if (!engine_costs_parse(answer, &reading))
            return;
        long tenth = 0;
        for (const auto &[time, ms] : reading.frames) {
            if (!engine_costs::tenth_of(time, &tenth))
                continue;
            costs.frames[tenth] = ms;
            auto &here = costs.at[tenth];
            here.clear();
            for (const auto &[id, section_ms] : reading.sections)
                here[id] = section_ms;
        }
        for (const auto &[id, ms] : reading.sections)
            costs.sections[id] = ms;
    }

    void watch_loop()
    {
        while (!stopping) {
            slave_reply r;
            std::string why;
            const bool answered = ask("ping", "command", {}, &r, &why);
            slave_reply c;
            std::string ignored;
            const bool costs_told = answered && ask("costs", "command", {}, &c, &ignored);
            {
                std::lock_guard<std::mutex> hold(lock);
                if (engine_pid > 0) {
                    int wstatus = 0;
                    if (waitpid(engine_pid, &wstatus, WNOHANG) == engine_pid) {
                        engine_pid = -1;
                        status.message = WIFEXITED(wstatus) ? "the engine ended with status " + std::to_string(WEXITSTATUS(wstatus))
                                                            : "the engine was killed by signal " + std::to_string(WTERMSIG(wstatus));
                    }
                }
                status.running = answered;
                status.started = !attached;
                if (answered) {
                    answered_since_start = true;
                    if (costs_told)
                        costs_take(c.message);
                    status.fps = r.fps;
                    status.time = r.time;
                    status.state = r.state;
                    status.message.clear();
                } else if (attached) {
                    status.message = "no engine answers on port " + ENGINE_PORT;
                } else if (engine_pid > 0) {
                    // Not ended (yet): starting, or not answering while it dies.
                    status.message = answered_since_start ? "the engine does not answer" : "the engine is starting";
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }

    void start(const std::string &engine, const std::string &dir, bool attach,
                   std::function<void(const std::string &)> note)
    {
        on_note = std::move(note);
        engine_path = engine;
        data_dir = dir;
        attached = attach;
        if (!attach) {
            std::lock_guard<std::mutex> hold(lock);
            engine_pid = spawn_engine();
            if (engine_pid < 0)
                status.message = "cannot start '" + engine + "'";
        }
        watcher = std::thread([this] { watch_loop(); });
    }

    // The engine started last ends, its whole group with it (SIGTERM, then
    // SIGKILL after five seconds). Called with `lock` held.
    void end_engine()
    {
        if (engine_pid <= 0)
            return;
        kill(-engine_pid, SIGTERM);
        for (int i = 0; i < 100 && waitpid(engine_pid, nullptr, WNOHANG) == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(-engine_pid, SIGKILL);
        waitpid(engine_pid, nullptr, 0);
        engine_pid = -1;
    }

    void stop()
    {
        stopping = true;
        if (watcher.joinable())
            watcher.join();
        {
            std::lock_guard<std::mutex> hold(lock);
            end_engine();
        }
        // Every engine started has ended, its whole group with it: its pipes
        // are closed and their readers return.
        for (std::thread &t : readers)
            if (t.joinable())
                t.join();
        readers.clear();
    }

    bool restart(std::string *why)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (attached) {
            *why = "the engine was attached, not started: start it again where it ran";
            return false;
        }
        // A running engine ends first: it may be playing what the folder held
        // before (an empty folder's defaults before a first production).
        end_engine();
        engine_pid = spawn_engine();
        if (engine_pid < 0) {
            *why = "cannot start '" + engine_path + "'";
            return false;
        }
        answered_since_start = false;
        status.running = false;
        status.message = "the engine is starting";
        return true;
    }

    engine_status now()
    {
        std::lock_guard<std::mutex> hold(lock);
        engine_status now = status;
        now.pid = engine_pid;
        return now;
    }

    bool command(const std::string &operation, const std::vector<std::string> &args, std::string *why)
    {
        slave_reply r;
        return ask(operation, "command", args, &r, why);
    }

    void reload(const std::vector<editor_section> &sections, std::string *note)
    {
        for (const editor_section &s : sections) {
            if (s.id.empty()) {
                *note = "a " + s.type + " section of " + s.script + " has no id, so the engine cannot be told of it: give it an id";
                continue;
            }
            slave_reply r;
            std::string why;
            if (!ask("update", "section", {s.id, s.text}, &r, &why))
                *note = "the engine did not take the " + s.type + " '" + s.id + "' again: " + why;
        }
    }

    bool sync(const std::vector<editor_section> &before, const std::vector<editor_section> &after, std::string *refusal,
                  std::string *note)
    {
        {
            // An engine started a moment ago (a first production, Shift+R)
            // is reading the files as they were: the change is brought to
            // it once it answers (which it does after reading them) and has
            // loaded its sections (it refuses edits while it loads).
            std::unique_lock<std::mutex> hold(lock);
            for (int waited = 0;
                 engine_pid > 0 && (!answered_since_start || status.state == ENGINE_LOADING) && !stopping &&
                 waited < ENGINE_START_WAIT_MS;
                 waited += 50) {
                hold.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                hold.lock();
            }
            if (!status.running) {
                *note = "the engine is not running; it reads the files when it starts";
                return true;
            }
        }
        const engine_plan plan = engine_steps(before, after);
        if (!plan.note.empty())
            *note = plan.note;
        const std::vector<engine_step> &texts = plan.texts, &rest = plan.rest;
        std::vector<const engine_step *> sent;
        for (const engine_step &step : texts) {
            slave_reply r;
            std::string why;
            bool unreached = false;
            if (!ask(step.operation, "section", step.args, &r, &why, &unreached)) {
                if (unreached) {
                    *note = "the engine did not answer (" + why + "); it reads the files when it starts again";
                    return true;
                }
                // Back to where the engine was.
                for (auto done = sent.rbegin(); done != sent.rend(); ++done) {
                    std::string ignored;
                    ask((*done)->undo_operation, "section", (*done)->undo_operation_args, &r, &ignored);
                }
                *refusal = why.empty() ? "the engine did not take the " + step.what : why;
                return false;
            }
            sent.push_back(&step);
        }
        // The rest (times, layers, switches, deletions) touch one field of
        // one section each, so their order does not matter: they go out
        // together and the engine takes them between the same two frames.
        std::vector<std::string> requests, replies, whys;
        std::vector<const engine_step *> asked;
        for (const engine_step &step : rest) {
            std::string request, why;
            if (slave_request(slave_tag(), "section", step.operation, step.args, &request, &why)) {
                requests.push_back(request);
                asked.push_back(&step);
            } else {
                *note = "the engine was not told of the " + step.what + ": " + why;
            }
        }
        const std::vector<bool> answered = slave_ask_together(ENGINE_HOST, ENGINE_PORT, requests, &replies, &whys, 5);
        for (size_t k = 0; k < asked.size(); k++) {
            slave_reply r;
            std::string why = whys[k];
            if (answered[k] && !slave_reply_parse(replies[k], &r))
                why = "the engine answered '" + replies[k] + "'";
            else if (answered[k] && !r.ok)
                why = r.message;
            else if (answered[k])
                continue;
            *note = "the engine was not told of the " + asked[k]->what + ": " + why;
        }
        return true;
    }

    bool preview(unsigned long after, int wait_ms, engine_picture *out)
    {
        std::unique_lock<std::mutex> hold(feed.lock);
        feed.wanted = std::chrono::steady_clock::now();
        feed.arrived.wait_for(hold, std::chrono::milliseconds(wait_ms), [&] { return feed.seq > after; });
        if (feed.seq <= after || feed.jpeg.empty())
            return false;
        out->jpeg = feed.jpeg;
        out->seq = feed.seq;
        out->frame = feed.frame;
        out->time = feed.time;
        const auto now = std::chrono::steady_clock::now();
        out->per_second = (int)std::count_if(feed.recent.begin(), feed.recent.end(),
                                             [&](auto t) { return now - t <= std::chrono::seconds(1); });
        return true;
    }
};

engine_link::engine_link() : s_(std::make_unique<state>()) {}
engine_link::~engine_link() { stop(); }

void engine_link::start(const std::string &engine, const std::string &data_dir, bool attach,
                        std::function<void(const std::string &)> note)
{
    s_->start(engine, data_dir, attach, std::move(note));
}
void engine_link::stop() { s_->stop(); }
bool engine_link::restart(std::string *why) { return s_->restart(why); }
engine_status engine_link::status() { return s_->now(); }
engine_costs engine_link::costs()
{
    std::lock_guard<std::mutex> hold(s_->lock);
    return s_->costs;
}
bool engine_link::command(const std::string &operation, const std::vector<std::string> &args, std::string *why)
{
    return s_->command(operation, args, why);
}
bool engine_link::sync(const std::vector<editor_section> &before, const std::vector<editor_section> &after,
                       std::string *refusal, std::string *note)
{
    return s_->sync(before, after, refusal, note);
}
void engine_link::reload(const std::vector<editor_section> &sections, std::string *note) { s_->reload(sections, note); }
bool engine_link::preview(unsigned long after, int wait_ms, engine_picture *out) { return s_->preview(after, wait_ms, out); }
