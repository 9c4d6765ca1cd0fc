// Child processes with deadlines, for end-to-end tests.
#include "process.h"

#include "kernel_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

pid_t spawn(const std::vector<std::string> &args, const std::string &cwd, const std::string &out,
            const std::string &err)
{
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int n = open("/dev/null", O_RDONLY);
        dup2(o, 1);
        dup2(e, 2);
        dup2(n, 0);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int wait_deadline(pid_t pid, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

// The leak checker's report of a program the test ran (the sanitized build
// runs them with it on and with a zero exit code for leaks): a block kept
// by code of ours fails the test, with its stack. Blocks whose stacks hold
// no frame of ours are the GL driver's and the X libraries': their code has
// no frame pointers, so their stacks end at the allocator (or go on with
// addresses read from wherever the driver left its frame register).
std::string leaks_judged(const std::string &err, const std::string &program)
{
    std::istringstream lines(err);
    std::string line, block;
    bool ours = false;
    auto close_block = [&] {
        if (ours)
            ADD_FAILURE() << program << " kept a block until it ended:\n" << block;
        block.clear();
        ours = false;
    };
    bool in_block = false;
    while (std::getline(lines, line)) {
        if (line.find("leak of ") != std::string::npos && line.find("allocated from:") != std::string::npos) {
            close_block();
            in_block = true;
            block = line + "\n";
            continue;
        }
        if (!in_block)
            continue;
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos || line[first] != '#') {
            close_block();
            in_block = false;
            continue;
        }
        block += line + "\n";
        // A frame of ours is symbolized to a source line. An address the
        // symbolizer leaves as "(program+0x...)" is no code of ours: the
        // unwinder read it from a driver's frame that has no frame pointer.
        if ((contains(line, TESSERA_SOURCE_TREE) || contains(line, TESSERA_BUILD_TREE)) && !contains(line, "+0x"))
            ours = true;
    }
    close_block();
    // The report is the checker's, not the program's: it goes from the rule
    // above its first line to its summary.
    const size_t error = err.find("ERROR: LeakSanitizer");
    if (error == std::string::npos)
        return err;
    size_t from = err.rfind("\n=====", error);
    from = from == std::string::npos ? err.rfind('\n', error) : from;
    from = from == std::string::npos ? 0 : from;
    const size_t summary = err.find("SUMMARY: AddressSanitizer:", error);
    const size_t to = summary == std::string::npos ? err.size() : std::min(err.size(), err.find('\n', summary) + 1);
    std::string rest = err;
    rest.erase(from, (to == 0 ? err.size() : to) - from);
    return rest;
}


std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool contains(const std::string &haystack, const std::string &needle)
{
    return haystack.find(needle) != std::string::npos;
}

run_result run(const std::vector<std::string> &args, const std::string &cwd, double seconds)
{
    std::string dir = temp_dir();
    pid_t pid = spawn(args, cwd, dir + "/out", dir + "/err");
    run_result r;
    r.status = wait_deadline(pid, seconds);
    r.out = slurp(dir + "/out");
    r.err = leaks_judged(slurp(dir + "/err"), args[0]);
    return r;
}

run_result run_with_keys(const std::vector<std::string> &args, const std::string &title,
                         const std::vector<std::string> &xdotool_commands, double seconds, const std::string &ready)
{
    std::string dir = temp_dir();
    pid_t pid = spawn(args, ".", dir + "/out", dir + "/err");
    for (int i = 0; i < 3000 && !ready.empty() && !contains(slurp(dir + "/out"), ready); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Wait for the window (bounded), then send each command to it.
    std::string find = "timeout 20 xdotool search --sync --name '" + title + "' > " + dir + "/window 2>/dev/null";
    if (std::system(find.c_str()) == 0) {
        std::string window = slurp(dir + "/window");
        window = window.substr(0, window.find('\n'));
        for (const std::string &cmd : xdotool_commands) {
            std::string line = cmd;
            for (size_t at; (at = line.find("%w")) != std::string::npos;)
                line.replace(at, 2, window);
            // A command that fails (a key to a window already gone) is
            // seen in the program's own outcome.
            std::string full = "timeout 10 xdotool " + line + " > /dev/null 2>&1";
            (void)!std::system(full.c_str());
        }
    }
    run_result r;
    r.status = wait_deadline(pid, seconds);
    r.out = slurp(dir + "/out");
    r.err = leaks_judged(slurp(dir + "/err"), args[0]);
    return r;
}

std::string production(const std::string &script)
{
    std::string dir = temp_dir();
    std::filesystem::create_directories(dir + "/data/fonts");
    std::filesystem::copy_file(TESSERA_FONT_ATLAS, dir + "/data/fonts/font.tga");
    write_file(dir + "/main.kvx", script);
    return dir;
}

std::string recording(const std::string &script, float end)
{
    std::string dir = production("sound 0\nrecord 1\ndemo_end " + std::to_string(end) + "\n" + script + LOADING_SECTION);
    std::filesystem::create_directory(dir + "/video");
    return dir;
}

child_process start_process(const std::vector<std::string> &args)
{
    child_process c;
    c.dir = temp_dir();
    c.pid = spawn(args, ".", c.dir + "/out", c.dir + "/err");
    return c;
}

child_process &child_process::operator=(child_process &&other) noexcept
{
    if (this != &other) {
        if (pid > 0)
            finish_process(*this);
        pid = other.pid;
        dir = std::move(other.dir);
        other.pid = -1;
    }
    return *this;
}

child_process::~child_process()
{
    if (pid > 0)
        finish_process(*this);
}

run_result finish_process(child_process &child, double seconds)
{
    run_result r;
    if (child.pid > 0) {
        kill(child.pid, SIGTERM);
        r.status = wait_deadline(child.pid, seconds);
        child.pid = -1;
    }
    r.out = slurp(child.dir + "/out");
    r.err = leaks_judged(slurp(child.dir + "/err"), "a program the test started");
    return r;
}
