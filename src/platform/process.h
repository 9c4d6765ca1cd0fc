// Starting other programs (encoders, a virtual display, the engine under
// the editor). Each gets a process group of its own, so that a Ctrl-C in
// the terminal reaches only us and we decide what it stops; each starts
// with no signal blocked or ignored, whatever our threads block.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

struct process_plan {
    std::vector<std::string> args;         // args[0] is looked up on PATH unless it holds a slash
    int input = -1;                        // its standard input; -1: /dev/null
    int output = -1;                       // its standard output; -1: /dev/null
    int error = -1;                        // its standard error; -1: `error_log`
    std::string error_log;                 // a file for its standard error; "": ours
    std::vector<std::pair<int, int>> pass; // (ours, its): descriptors it is given under another number
    std::vector<int> close;                // descriptors of ours it must not keep
};

// The process started, or -1 with the reason in `error` (an errno value).
pid_t process_start(const process_plan &plan, int *error = nullptr);
// Waits for it to end: its exit status, or 128 + the signal that ended it.
int process_wait(pid_t pid);
// The program's full path when it can be run: as given when it holds a
// slash, else from PATH; "" when there is none.
std::string program_find(const std::string &name);
