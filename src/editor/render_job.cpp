// The page's renders: the command is made here from the choices alone, the
// render runs in a hidden folder of renders/ in a process group of its own,
// its progress lines are read from a pipe, and only a finished video is
// given a name (a hard link, which never replaces a file).
#include "editor/render_job.h"

#include "platform/process.h"

#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The steady clock does not jump when the system time is set, so differences between two calls can
// be trusted as durations; a single value means nothing by itself.
double now_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A name the page may ask for: render-NNN.mp4 or .mkv, nothing else.
bool video_name(const std::string &name)
{
    // regex_match must cover the whole name, so one with a slash or a ".." fails. Three to nine
    // digits fit the numbers run() gives out, from render-001 up.
    static const std::regex pattern("render-[0-9]{3,9}\\.(mp4|mkv)");
    return std::regex_match(name, pattern);
}

} // namespace

render_job::render_job(std::string data_dir, std::string engine, std::string farm, std::function<void()> changed)
    : root_(std::move(data_dir)), engine_(std::move(engine)), farm_(std::move(farm)), changed_(std::move(changed))
{
}

// The thread must be joined before the members go: it uses them through `this`, and destroying a
// joinable std::thread ends the program.
render_job::~render_job() { stop(); }

void render_job::stop()
{
    // cancel() has released lock_ by the time the join begins. Joining under the lock would hang,
    // because run() needs it to finish.
    cancel();
    finish_thread();
}

void render_job::finish_thread()
{
    if (thread_.joinable())
        thread_.join();
}

bool render_job::start(const render_choices &c, std::string *why)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (running_) {
        *why = "a render is running already; one render at a time";
        return false;
    }
    if (c.farm && farm_.empty()) {
        *why = "the farm script (tools/render-farm.sh) and GNU parallel are needed for the farm";
        return false;
    }
    // The defaults, first 0 and last -1, mean the whole production; anything else is a range.
    if (c.farm && (c.first > 0 || c.last >= 0)) {
        *why = "the farm renders the whole production; choose the whole production, or render without the farm";
        return false;
    }
    if (engine_.empty()) {
        *why = "there is no engine to render with";
        return false;
    }
    // renders/ is a folder of the production, not a link out of it.
    const fs::path folder = fs::path(root_) / "renders";
    std::error_code ec;
    // EEXIST is accepted because the folder may appear between the test and mkdir.
    if (!fs::exists(folder, ec) && mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        *why = "cannot make the folder renders/ in the production: " + std::string(std::strerror(errno));
        return false;
    }
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link called renders is refused even when it
    // points to a folder.
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *why = "renders/ in the production is not a folder; the videos go there";
        return false;
    }
    // mkdtemp writes the chosen name into `pattern`, which holds the real path afterwards. The
    // folder lies inside renders/ because a hard link cannot cross file systems.
    std::string pattern = (folder / ".render-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        *why = "cannot write into renders/: " + std::string(std::strerror(errno));
        return false;
    }
    // A finished thread stays joinable, and assigning to thread_ in that state would end the
    // program. With running_ false, the earlier run() is past its last locked block.
    finish_thread();
    const std::string work = pattern, extension = c.format == "mkv" ? ".mkv" : ".mp4";
    const std::string out = work + "/video" + extension;
    std::vector<std::string> args;
    const std::string codec = c.format == "mkv" ? "ffv1" : "h264";
    // The two commands place the output differently: the engine gets it after --render, the farm
    // as the last argument but one. Both end with the data directory. hardware_concurrency may
    // return 0, hence the floor of 1.
    if (c.farm) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        args = {farm_, "-n", std::to_string(cores), "-e", engine_, "--progress", "--codec", codec};
    } else {
        args = {engine_, "--render", out, "--progress-lines", "--codec", codec};
        if (c.first > 0 || c.last >= 0)
            args.insert(args.end(), {"--frames", std::to_string(c.first) + ":" + std::to_string(c.last)});
    }
    if (c.width > 0 && c.height > 0)
        args.insert(args.end(), {"--size", std::to_string(c.width) + "x" + std::to_string(c.height)});
    if (c.fps > 0) {
        char fps[32];
        std::snprintf(fps, sizeof fps, "%g", c.fps);
        args.insert(args.end(), {"--fps", fps});
    }
    if (c.farm)
        args.push_back(out);
    args.push_back(root_);

    // All state of the previous render is reset under lock_ before the thread exists, so status()
    // cannot mix two renders. While pid_ is -1, cancel() can only set the flag, which run() checks
    // before starting the process.
    running_ = true;
    cancelled_ = false;
    state_ = "running";
    file_.clear();
    message_.clear();
    last_words_.clear();
    done_ = total_ = 0;
    fps_ = left_ = 0;
    farm_run_ = c.farm;
    pieces_.clear();
    started_ = now_seconds();
    pid_ = -1;
    thread_ = std::thread([this, args, work, out, extension] { run(args, work, out, extension); });
    return true;
}

// Only asks for the end and returns at once; run() does the cleaning up and sets the final state.
// The negative pid addresses the whole process group.
bool render_job::cancel()
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!running_)
        return false;
    cancelled_ = true;
    if (pid_ > 0)
        kill(-pid_, SIGTERM);
    return true;
}

void render_job::read_line(const std::string &line)
{
    static const std::regex progress("render \\[[#.]*\\] ([0-9]+)/([0-9]+) frames.*?( \\(frames ([0-9]+:[0-9]+)\\))?$");
    static const std::regex farm_total("render-farm: ([0-9]+) frames in ([0-9]+) pieces");
    std::smatch m;
    std::lock_guard<std::mutex> hold(lock_);
    if (std::regex_search(line, m, progress)) {
        const long done = std::atol(m[1].str().c_str()), total = std::atol(m[2].str().c_str());
        if (!farm_run_) {
            done_ = done;
            total_ = total;
        } else {
            // The counts on a farm line belong to one piece, known by its range, so the newest
            // count replaces the old one and the sum is made afresh. With "0:300" at 50 and
            // "300:600" at 20, done_ is 70.
            const std::string range = m[4].str();
            auto piece = std::find_if(pieces_.begin(), pieces_.end(), [&](const auto &p) { return p.first == range; });
            if (piece == pieces_.end())
                pieces_.emplace_back(range, done);
            else
                piece->second = done;
            done_ = 0;
            for (const auto &p : pieces_)
                done_ += p.second;
        }
    } else if (std::regex_search(line, m, farm_total)) {
        // The farm announces the overall total once, as in "render-farm: 600 frames in 8 pieces";
        // totals on its pieces' lines are not used.
        total_ = std::atol(m[1].str().c_str());
    } else if (!line.empty()) {
        // What the render says beyond its progress goes where the editor's
        // own words go (as the live engine's do).
        std::fprintf(stderr, "%s\n", line.c_str());
        // The last words of the render, for a failure's message: the
        // engine says each error twice (as a message and for a debugger).
        std::string words = line;
        for (const char *prefix : {"DKERNEL ERROR: ", "Error: "})
            if (words.rfind(prefix, 0) == 0)
                words.erase(0, std::strlen(prefix));
        // The newlines on both sides make this a whole-line match: "bad" is not taken as a repeat
        // of "bad file".
        if (("\n" + last_words_ + "\n").find("\n" + words + "\n") != std::string::npos)
            return;
        last_words_ += (last_words_.empty() ? "" : "\n") + words;
        if (last_words_.size() > 2000)
            last_words_.erase(0, last_words_.size() - 2000);
    }
    // The rate is the average since the start: 120 of 600 frames after 4 seconds gives 30 a second
    // and 16 seconds left. A rate of zero gives 0 left, avoiding a division by zero.
    const double elapsed = now_seconds() - started_;
    fps_ = elapsed > 0 ? (double)done_ / elapsed : 0;
    left_ = fps_ > 0 ? (double)(total_ - done_) / fps_ : 0;
}

void render_job::run(std::vector<std::string> args, std::string work, std::string out, std::string extension)
{
    int pipe_fds[2];
    process_plan plan;
    plan.args = args;
    pid_t pid = -1;
    int error = 0;
    if (pipe2(pipe_fds, O_CLOEXEC) == 0) {
        plan.output = plan.error = pipe_fds[1];
        plan.close = {pipe_fds[0]};
        // The lock spans the check, the start and the setting of pid_. A cancel therefore comes
        // either before, and nothing starts, or after, and finds a pid to signal.
        std::lock_guard<std::mutex> hold(lock_);
        if (!cancelled_)
            pid = pid_ = process_start(plan, &error);
        // The parent's copy of the write end must go, or the read below would never see the end of
        // the output.
        close(pipe_fds[1]);
    } else {
        pipe_fds[0] = -1;
        error = errno;
    }
    changed_();
    if (pid > 0) {
        std::string pending;
        char buffer[4096];
        double told = 0;
        for (;;) {
            const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            pending.append(buffer, (size_t)n);
            size_t end;
            // A carriage return ends a line too, so progress redrawn in place is seen as it comes.
            // "\r\n" yields an extra empty line, which read_line ignores; an unfinished line waits
            // in `pending`.
            while ((end = pending.find_first_of("\r\n")) != std::string::npos) {
                read_line(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
            // Every page hears of it, at most five times a second.
            if (now_seconds() - told > 0.2) {
                told = now_seconds();
                changed_();
            }
        }
        if (!pending.empty())
            read_line(pending);
    }
    if (pipe_fds[0] >= 0)
        close(pipe_fds[0]);
    const int status = pid > 0 ? process_wait(pid) : -1;
    if (pid > 0) {
        // What the group started (a farm's pieces, an encoder) ends too.
        for (int i = 0; i < 100 && kill(-pid, 0) == 0; i++)
            usleep(50000);
        kill(-pid, SIGKILL);
    }
    std::string name, failure;
    bool cancelled;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // This copy decides both the naming and the final state, so the two agree.
        cancelled = cancelled_;
        failure = pid <= 0 ? "cannot start '" + args[0] + "': " + std::strerror(error) : last_words_;
    }
    std::error_code ec;
    if (!cancelled && status == 0 && fs::is_regular_file(out, ec)) {
        const fs::path folder = fs::path(root_) / "renders";
        for (int n = 1; n < 1000000000 && name.empty(); n++) {
            char candidate[64];
            std::snprintf(candidate, sizeof candidate, "render-%03d%s", n, extension.c_str());
            // link fails with EEXIST when the name is taken, and the next number is tried: with
            // render-001.mp4 present the video becomes render-002.mp4. Test and creation are one
            // step, so two programs cannot claim the same name.
            if (link(out.c_str(), (folder / candidate).c_str()) == 0)
                name = candidate;
            else if (errno != EEXIST) {
                failure = "cannot name the video in renders/: " + std::string(std::strerror(errno));
                break;
            }
        }
    }
    // The named video survives this, as its hard link keeps the data when the first name is
    // removed.
    fs::remove_all(work, ec);
    {
        // The outcome and running_ change in one locked block, so status() never shows a finished
        // render without its result.
        std::lock_guard<std::mutex> hold(lock_);
        running_ = false;
        pid_ = -1;
        if (cancelled) {
            state_ = "cancelled";
            message_ = "the render was cancelled; no file was written";
        } else if (!name.empty()) {
            state_ = "done";
            file_ = name;
            done_ = total_;
            left_ = 0;
            message_ = "wrote renders/" + name;
        } else {
            state_ = "failed";
            message_ = failure.empty() ? "the render stopped (status " + std::to_string(status) + ")" : failure;
        }
    }
    changed_();
}

nlohmann::json render_job::status()
{
    std::lock_guard<std::mutex> hold(lock_);
    // "farm" tells whether a farm script is available, not whether the current render uses it.
    return {{"state", state_}, {"done", done_},   {"total", total_},  {"fps", fps_},
            {"left", left_},   {"file", file_},   {"message", message_},
            {"farm", !farm_.empty()}, {"cores", std::max(1u, std::thread::hardware_concurrency())}};
}

// Needs no lock, as it reads just the constant root_ and the disk. lstat again refuses a symbolic
// link.
std::string render_job::video(const std::string &name) const
{
    if (!video_name(name))
        return "";
    const fs::path path = fs::path(root_) / "renders" / name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "";
    return path.string();
}
