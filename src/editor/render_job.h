// Renders started from the page: one at a time, the engine's own offline
// render (or the farm script on this machine's cores) into the production's
// renders/ folder under a numbered name that never replaces a file. The
// render's progress lines are read as they come; Cancel ends its processes
// and leaves no file.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

// What the page may choose; the program builds every argument itself.
struct render_choices {
    long first = 0, last = -1;   // frames [first, last); -1: to the end
    int width = 0, height = 0;   // 0: the production's window
    double fps = 0;              // 0: the production's record_fps
    std::string format = "mp4";  // "mp4" (H.264 + AAC) or "mkv" (FFV1 + FLAC, lossless)
    bool farm = false;           // the pieces in parallel on this machine's cores
};

class render_job {
public:
    // `engine`: the tessera that renders; `farm`: the farm script ("" when
    // there is none); `changed` is called (from the job's thread) whenever
    // what `status` says changes.
    render_job(std::string data_dir, std::string engine, std::string farm, std::function<void()> changed);
    ~render_job();
    render_job(const render_job &) = delete;
    render_job &operator=(const render_job &) = delete;

    // False with a reason when a render runs already or cannot start.
    bool start(const render_choices &choices, std::string *why);
    // Ends the running render (its processes and its files); false when
    // none runs.
    bool cancel();
    // Cancels the running render and waits until its processes and files
    // are gone (the editor ending).
    void stop();
    // {"state": "idle" | "running" | "done" | "failed" | "cancelled",
    //  "done", "total", "fps", "left", "file", "message", "farm", "cores"}
    nlohmann::json status();
    // The path of a finished video of renders/ by its name; "" when the
    // name is not one of ours or there is no such file.
    std::string video(const std::string &name) const;

private:
    void run(std::vector<std::string> args, std::string work, std::string out, std::string extension);
    void read_line(const std::string &line);
    void finish_thread();

    const std::string root_, engine_, farm_;
    std::function<void()> changed_;
    std::mutex lock_;
    std::thread thread_;
    pid_t pid_ = -1;
    bool running_ = false, cancelled_ = false;
    std::string state_ = "idle", file_, message_, last_words_;
    long done_ = 0, total_ = 0;
    double fps_ = 0, left_ = 0;
    bool farm_run_ = false;
    std::vector<std::pair<std::string, long>> pieces_;   // a farm's pieces: range, frames done
    double started_ = 0;
};
