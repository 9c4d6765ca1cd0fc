// Runs the real binary as a child process for end-to-end tests, always with
// a deadline, and drives its window with xdotool.
#pragma once

#include <string>
#include <vector>

struct run_result {
    int status = -1;   // exit status; -1 after a signal, -2 when the deadline killed it
    std::string out, err;
};

// Runs args[0] with stdin closed, in cwd, killing it after `seconds`.
run_result run(const std::vector<std::string> &args, const std::string &cwd = ".", double seconds = 60);

// Starts the program, waits for its window titled `title` and for `ready` on
// its standard output (debug mode prints "main demo loop!" once playback
// starts), sends the xdotool commands one after another ("%w" is the
// window), then waits for it to end (killing it after `seconds`).
run_result run_with_keys(const std::vector<std::string> &args, const std::string &title,
                         const std::vector<std::string> &xdotool_commands, double seconds = 60,
                         const std::string &ready = "main demo loop!");

// Fails the current test for every block in a leak report (`err`, what a
// program printed) whose stack holds a frame of this project's code, and
// gives back what it printed without the report.
std::string leaks_judged(const std::string &err, const std::string &program);

std::string slurp(const std::string &path);
bool contains(const std::string &haystack, const std::string &needle);

// A data directory holding the given script as main.kvx and the font atlas
// every production needs.
std::string production(const std::string &script);

// A complete loading section (the font atlas stands in for its pictures),
// timed after any test's end so that it never plays on the timeline.
#define LOADING_SECTION                                                                                \
    "[loading]\nstart 1000\nend 1001\nstring data/fonts/font.tga\nstring data/fonts/font.tga\n"        \
    "param 1 1 1 1 0.2 0.1 0.8 0.14\nparam 1 1 1 1 0.19 0.09 0.81 0.15 0.003\n"

// A production recording every frame (25 a second) into its video/
// directory until `end` seconds: the script's sections after the recording
// settings, then a loading section.
std::string recording(const std::string &script, float end);

// A program left running while the test talks to it. One the test has not
// finished (a failed assertion returned early) is ended with it, so that it
// holds no port or display for the tests after.
struct child_process {
    int pid = -1;
    std::string dir;   // holds its out and err files

    child_process() = default;
    child_process(child_process &&other) noexcept : pid(other.pid), dir(std::move(other.dir)) { other.pid = -1; }
    child_process &operator=(child_process &&other) noexcept;
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;
    ~child_process();
};
child_process start_process(const std::vector<std::string> &args);
// Asks it to end (SIGTERM: SDL turns it into a quit event) and waits.
run_result finish_process(child_process &child, double seconds = 30);
