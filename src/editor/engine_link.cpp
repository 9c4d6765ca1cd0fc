// Starting, watching and driving the editor's engine through the slave
// protocol's client.
#include "editor/engine_link.h"

#include "remote/slave_client.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

extern char **environ;

namespace {

constexpr const char *ENGINE_HOST = "127.0.0.1";
constexpr const char *ENGINE_PORT = "28000";

std::mutex lock;
engine_status status;
std::string engine_path, data_dir;
bool attached = false;
pid_t engine_pid = -1;
std::atomic<bool> stopping{false};
bool answered_since_start = false;   // whether the engine started last has answered yet
std::thread watcher;

pid_t spawn_engine()
{
    std::vector<std::string> args;
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display)
        args = {"xvfb-run", "-a", "-s", "-screen 0 1280x720x24"};   // its own virtual display
    args.insert(args.end(), {engine_path, "--batch", "--set", "slave=1", "--set", "debug=1", "--no-watch", data_dir});
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Its traces are not the editor's; its errors go where the editor's go.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

bool ask(const std::string &operation, const std::string &category, const std::vector<std::string> &args,
         slave_reply *reply, std::string *why)
{
    std::string request, text;
    if (!slave_request(slave_tag(), category, operation, args, &request, why))
        return false;
    if (!slave_ask(ENGINE_HOST, ENGINE_PORT, request, &text, why, 5))
        return false;
    if (!slave_reply_parse(text, reply)) {
        *why = "the engine answered '" + text + "'";
        return false;
    }
    if (!reply->ok)
        *why = reply->message;
    return reply->ok;
}

void watch_loop()
{
    while (!stopping) {
        slave_reply r;
        std::string why;
        const bool answered = ask("ping", "command", {}, &r, &why);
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
                status.fps = r.fps;
                status.time = r.time;
                status.state = r.state;
                status.message.clear();
            } else if (attached) {
                status.message = "no engine answers on port 28000";
            } else if (engine_pid > 0) {
                // Not ended (yet): starting, or not answering while it dies.
                status.message = answered_since_start ? "the engine does not answer" : "the engine is starting";
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

} // namespace

void engine_link_start(const std::string &engine, const std::string &dir, bool attach)
{
    engine_path = engine;
    data_dir = dir;
    attached = attach;
    if (!attach) {
        std::lock_guard<std::mutex> hold(lock);
        engine_pid = spawn_engine();
        if (engine_pid < 0)
            status.message = "cannot start '" + engine + "'";
    }
    watcher = std::thread(watch_loop);
}

void engine_link_stop()
{
    stopping = true;
    if (watcher.joinable())
        watcher.join();
    std::lock_guard<std::mutex> hold(lock);
    if (engine_pid > 0) {
        kill(-engine_pid, SIGTERM);
        for (int i = 0; i < 100 && waitpid(engine_pid, nullptr, WNOHANG) == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(-engine_pid, SIGKILL);
        waitpid(engine_pid, nullptr, 0);
        engine_pid = -1;
    }
}

bool engine_link_restart(std::string *why)
{
    std::lock_guard<std::mutex> hold(lock);
    if (attached) {
        *why = "the engine was attached, not started: start it again where it ran";
        return false;
    }
    if (engine_pid > 0) {
        *why = "the engine is running";
        return false;
    }
    engine_pid = spawn_engine();
    if (engine_pid < 0) {
        *why = "cannot start '" + engine_path + "'";
        return false;
    }
    answered_since_start = false;
    status.message = "the engine is starting";
    return true;
}

engine_status engine_link_status()
{
    std::lock_guard<std::mutex> hold(lock);
    engine_status now = status;
    now.pid = engine_pid;
    return now;
}

bool engine_link_command(const std::string &operation, const std::vector<std::string> &args, std::string *why)
{
    slave_reply r;
    return ask(operation, "command", args, &r, why);
}

bool engine_link_apply(const std::vector<editor_section> &before, const std::vector<editor_section> &after,
                       std::string *why)
{
    bool ok = true;
    auto number = [](double v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.9g", v);
        return std::string(buf);
    };
    for (const editor_section &a : after) {
        const editor_section *b = nullptr;
        for (const editor_section &x : before)
            if (x.script == a.script && x.index == a.index)
                b = &x;
        if (!b || (b->start == a.start && b->end == a.end && b->layer == a.layer && b->enabled == a.enabled))
            continue;
        if (a.id.empty() || a.id != b->id) {
            *why = "section " + std::to_string(a.index) + " of " + a.script +
                   " has no id, so the engine cannot be told: give it an id";
            ok = false;
            continue;
        }
        slave_reply r;
        std::string failed;
        if (b->start != a.start && !ask("setStartTime", "section", {number(a.start), a.id}, &r, &failed))
            ok = false;
        if (b->end != a.end && !ask("setEndTime", "section", {number(a.end), a.id}, &r, &failed))
            ok = false;
        if (b->layer != a.layer && !ask("setLayer", "section", {std::to_string(a.layer), a.id}, &r, &failed))
            ok = false;
        if (b->enabled != a.enabled && !ask("toggle", "section", {a.id}, &r, &failed))
            ok = false;
        if (!failed.empty())
            *why = failed;
    }
    return ok;
}
