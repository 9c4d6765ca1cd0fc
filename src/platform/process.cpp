/*
 * Runs other programs through posix_spawnp and reaps them. process_start turns a plan into an
 * ordered list of descriptor actions plus process group and signal attributes, all applied in the
 * child before the program runs. The pid it returns goes to process_wait, which blocks until that
 * child ends. program_find stands apart: it only answers where a program is, while process_start
 * leaves its own PATH search to posix_spawnp.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char **environ;

pid_t process_start(const process_plan &plan, int *error)
{
    if (plan.args.empty()) {
        if (error)
            *error = EINVAL;
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Actions run in the order added. Closing comes first, so a descriptor listed here can't also
    // be a source for the duplications below.
    for (int fd : plan.close)
        posix_spawn_file_actions_addclose(&actions, fd);
    if (plan.input >= 0)
        posix_spawn_file_actions_adddup2(&actions, plan.input, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (plan.output >= 0)
        posix_spawn_file_actions_adddup2(&actions, plan.output, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (plan.error >= 0)
        posix_spawn_file_actions_adddup2(&actions, plan.error, 2);
    else if (!plan.error_log.empty())
        posix_spawn_file_actions_addopen(&actions, 2, plan.error_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Last, so these see descriptors 0 to 2 as already replaced, and a target among those numbers
    // overrides the choice above.
    for (const auto &[ours, its] : plan.pass)
        posix_spawn_file_actions_adddup2(&actions, ours, its);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // It starts as a program started from a shell does: no signal blocked
    // and none ignored, whatever this process blocks for its own threads
    // (the editor waits for SIGINT and SIGTERM in one of them) or ignores.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Each attribute set below takes effect only through its flag here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means a new group numbered after the child's own pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    std::vector<char *> argv;
    // The pointers borrow the plan's strings, which outlive the call.
    for (const std::string &a : plan.args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The error number is the return value, not errno; success stores 0 in `error`.
    const int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error)
        *error = failed;
    return failed ? -1 : pid;
}

int process_wait(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::string program_find(const std::string &name)
{
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : "";
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    // With <=, a trailing colon still yields a last, empty entry, which stands for the current
    // directory: "/usr/bin:" tries /usr/bin, then ".".
    while (at <= dirs.size()) {
        size_t colon = dirs.find(':', at);
        if (colon == std::string::npos)
            colon = dirs.size();
        std::string candidate = dirs.substr(at, colon - at);
        candidate = (candidate.empty() ? "." : candidate) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = colon + 1;
    }
    return "";
}
