// What an offline render holds outside the process, and its way out: the
// virtual display, the encoders (started before the production loads, so
// that their own start-up overlaps the loading), the hidden work files next
// to the output, the last step that renames the result into place, and the
// exit handler that takes everything away on every way out.
#include "engine/render_encoder.h"

#include "core/demo.h"
#include "platform/process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

render_output *active_output = nullptr;
volatile sig_atomic_t render_interrupted = 0;

namespace {

constexpr int ENCODER_NICE = 10;

std::string read_text(const std::string &path)
{
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::vector<std::string> video_codec_args()
{
    if (render.codec == "ffv1")
        return {"-c:v", "ffv1", "-level", "3"};
    return {"-c:v", "libx264", "-preset", render.preset, "-crf", std::to_string(render.quality < 0 ? 18 : render.quality),
            "-pix_fmt", "yuv420p"};
}

} // namespace

// A hidden name next to the output for one step of the work.
std::string part_name(const std::string &what, const std::string &extension)
{
    const std::string &out = render.output;
    const size_t slash = out.rfind('/');
    const std::string dir = out.substr(0, slash + 1), base = out.substr(slash + 1);
    return dir + "." + base + "." + what + "-" + std::to_string(getpid()) + extension;
}

// Starts an ffmpeg that reads its input from a pipe; the pipe's end to write
// into is returned in `input`. Encoders run below the engine's priority: the
// engine's frames come first, and the encoders take the time the GL leaves
// idle (the frames wait for them only when the pool of buffers is full).
pid_t encoder_start(const std::vector<std::string> &args, const std::string &log, int *input, int pipe_bytes)
{
    int fds[2];
    if (pipe(fds) != 0) {
        std::fprintf(stderr, "tessera: cannot make a pipe: %s\n", std::strerror(errno));
        return -1;
    }
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    if (pipe_bytes > 0)
        fcntl(fds[1], F_SETPIPE_SZ, pipe_bytes);   // a hint: a smaller pipe only blocks sooner
    process_plan plan;
    plan.args = args;
    plan.input = fds[0];
    plan.error_log = log;
    const pid_t pid = process_start(plan);
    close(fds[0]);
    if (pid < 0) {
        close(fds[1]);
        std::fprintf(stderr, "tessera: cannot start '%s'\n", args[0].c_str());
        return -1;
    }
    // Before it has read a byte, so before it starts the encoder's threads,
    // which take this priority from it.
    setpriority(PRIO_PROCESS, (id_t)pid, ENCODER_NICE);
    *input = fds[1];
    return pid;
}

bool write_all(int fd, const void *data, size_t bytes)
{
    const char *p = static_cast<const char *>(data);
    while (bytes > 0) {
        const ssize_t n = write(fd, p, bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        bytes -= (size_t)n;
    }
    return true;
}

bool encoder_failed(const char *step, int status, const std::string &log_file)
{
    std::string log = read_text(log_file);
    if (log.size() > 2000)
        log = "..." + log.substr(log.size() - 2000);
    std::fprintf(stderr, "tessera: ffmpeg failed while %s (status %d)%s%s\n", step, status, log.empty() ? "" : ":\n",
                 log.c_str());
    return false;
}

std::string extension_of(const std::string &path)
{
    const size_t slash = path.rfind('/'), dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string e = path.substr(dot);
    for (char &c : e)
        c = (char)std::tolower((unsigned char)c);
    return e;
}

std::string encoder_path()
{
    const char *env = std::getenv("TESSERA_FFMPEG");
    return env && *env ? env : "ffmpeg";
}

// Everything a render leaves behind is taken away; a finished render has
// already renamed its file into place.
void job_cleanup()
{
    render_output *j = active_output;
    if (!j)
        return;
    active_output = nullptr;
    if (j->writer.joinable()) {
        {
            std::lock_guard<std::mutex> hold(j->lock);
            j->closing = true;
        }
        j->changed.notify_all();
        if (j->encoder > 0)
            kill(-j->encoder, SIGKILL);   // a writer blocked on the pipe returns
        j->writer.join();
    }
    for (int fd : {j->encoder_in, j->audio_in})
        if (fd >= 0)
            close(fd);
    for (pid_t pid : {j->encoder, j->audio_encoder})
        if (pid > 0) {
            kill(-pid, SIGKILL);
            process_wait(pid);
        }
    if (j->audio)
        std::fclose(j->audio);
    for (const std::string *p : {&j->video_part, &j->audio_part, &j->mux_part, &j->encoder_log, &j->audio_log})
        if (!p->empty())
            unlink(p->c_str());
    if (j->display > 0) {
        kill(j->display, SIGTERM);
        process_wait(j->display);
    }
    delete j;
}

// A virtual X display of at least the given size, for machines without
// one: Xvfb tells the display number it took through a pipe once it is ready.
bool start_display(int width, int height)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const std::string screen = std::to_string(std::max(width, 1024)) + "x" + std::to_string(std::max(height, 768)) + "x24";
    const std::string program = program_find("Xvfb");
    if (program.empty()) {
        close(fds[0]);
        close(fds[1]);
        std::fprintf(stderr, "tessera: no display is set and Xvfb is not installed to make one\n");
        return false;
    }
    const std::string fd = std::to_string(fds[1]);
    process_plan plan;
    plan.args = {program, "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp"};
    plan.error_log = "/dev/null";
    plan.close = {fds[0]};
    int spawned = 0;
    const pid_t pid = process_start(plan, &spawned);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        std::fprintf(stderr, "tessera: cannot start Xvfb: %s\n", std::strerror(spawned));
        return false;
    }
    active_output->display = pid;
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty()) {
        std::fprintf(stderr, "tessera: Xvfb did not start\n");
        return false;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

// Starts the encoders before the production loads, so that their own
// start-up (an ffmpeg links a hundred libraries) overlaps the loading
// instead of holding up the first frames and the last.
bool encoders_start()
{
    const demo_state_t &d = demo_state;
    render_output *j = active_output;
    const int w = d.gl_width, h = d.gl_height;
    const std::string e = extension_of(render.output);
    j->encoder_log = part_name("log", ".txt");
    if (!render.audio_only) {
        j->video_part = part_name("video", e);
        std::vector<std::string> args = {encoder_path(), "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo",
                                         "-pix_fmt", "rgb24", "-s", std::to_string(w) + "x" + std::to_string(h),
                                         "-framerate", std::to_string(d.record_fps), "-i", "pipe:0", "-vf", "vflip"};
        for (const std::string &a : video_codec_args())
            args.push_back(a);
        args.insert(args.end(), {"-an", j->video_part});
        j->encoder = encoder_start(args, j->encoder_log, &j->encoder_in);
        if (j->encoder < 0)
            return false;
    }
    return audio_start();
}

bool encoders_finish()
{
    render_output *j = active_output;
    std::string result = j->video_part;
    if ((j->audio || j->audio_encoder > 0) && !audio_finish(&result))
        return false;
    if (rename(result.c_str(), render.output.c_str()) != 0) {
        std::fprintf(stderr, "tessera: cannot write '%s': %s\n", render.output.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}
