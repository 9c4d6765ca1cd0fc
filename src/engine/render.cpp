// Offline rendering into a video file. Frames are read into a pair of
// pixel-buffer objects (the read of frame n is collected while frame n + 1
// is drawn), copied into a small pool of buffers and written to ffmpeg's
// standard input by a thread of their own, so drawing, reading back and
// encoding overlap. The mixer runs without a device: after each frame it
// mixes exactly the samples of that frame's 1/fps seconds into a WAV file,
// which a second ffmpeg step muxes with the video. Frames before the range
// are drawn (so everything that carries state across frames comes out the
// same) but neither read back nor encoded: those whose pictures or GL
// settings reach the range are drawn, the others only advanced. Temporary files are hidden next
// to the output and removed on every way out.
#include "engine/render.h"

#include "core/demo.h"
#include "core/section.h"
#include "engine/mainloop.h"
#include "engine/plan.h"
#include "gfx/capture.h"
#include "gfx/video.h"
#include "sound/mixer.h"
#include "sound/sound.h"

#include <GL/glew.h>
#include <SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

render_options render;

namespace {

constexpr int MAX_EDGE = 16384;
constexpr int POOL = 3;   // frames between reading back and encoding
constexpr int ENCODER_NICE = 10;

volatile sig_atomic_t interrupted = 0;

void on_signal(int signal) { interrupted = signal; }

// What a render holds outside the process: the encoder, the virtual display
// and the temporary files. Made once and given back by the exit handler,
// which every way out of the process passes.
struct render_job {
    pid_t encoder = -1;
    int encoder_in = -1;
    pid_t display = -1;
    std::string video_part, audio_part, mux_part, encoder_log, audio_log;
    FILE *audio = nullptr;             // a WAV file written as the frames go (--audio-only to .wav)
    pid_t audio_encoder = -1;          // or the soundtrack's encoder, fed as the frames go
    int audio_in = -1;
    long audio_frames = 0;
    bool finished = false;

    // the frame pipeline
    std::thread writer;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<int> full, empty;       // buffer numbers
    std::vector<std::vector<unsigned char>> buffers;
    std::atomic<bool> write_failed{false};
    bool closing = false;
    GLuint pbo[2] = {0, 0};
    long pending = -1;                 // frame whose pixels wait in pbo[pending % 2]
    size_t frame_bytes = 0;
    long total = 0, encoded = 0;
};

render_job *job = nullptr;

bool parse_long(const char *s, long *out)
{
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (errno || end == s || *end)
        return false;
    *out = v;
    return true;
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

// A hidden name next to the output for one step of the work.
std::string part_name(const std::string &what, const std::string &extension)
{
    const std::string &out = render.output;
    const size_t slash = out.rfind('/');
    const std::string dir = out.substr(0, slash + 1), base = out.substr(slash + 1);
    return dir + "." + base + "." + what + "-" + std::to_string(getpid()) + extension;
}

std::string encoder_path()
{
    const char *env = std::getenv("TESSERA_FFMPEG");
    return env && *env ? env : "ffmpeg";
}

// The program's full path when it can be run: as given when it holds a
// slash, else from PATH.
std::string find_program(const std::string &name)
{
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : "";
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t at = 0;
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

// Runs a program with its standard error in `log`; its standard input is
// `input` (or /dev/null). The process gets a group of its own, so that a
// Ctrl-C in the terminal reaches only us and we decide what it stops.
pid_t spawn(const std::vector<std::string> &args, int input, const std::string &log)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!log.empty())
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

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

// Everything a render leaves behind is taken away; a finished render has
// already renamed its file into place.
void job_cleanup()
{
    render_job *j = job;
    if (!j)
        return;
    job = nullptr;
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
            wait_for(pid);
        }
    if (j->audio)
        std::fclose(j->audio);
    for (const std::string *p : {&j->video_part, &j->audio_part, &j->mux_part, &j->encoder_log, &j->audio_log})
        if (!p->empty())
            unlink(p->c_str());
    if (j->display > 0) {
        kill(j->display, SIGTERM);
        wait_for(j->display);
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
    const std::string program = find_program("Xvfb");
    if (program.empty()) {
        close(fds[0]);
        close(fds[1]);
        std::fprintf(stderr, "tessera: no display is set and Xvfb is not installed to make one\n");
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const std::string fd = std::to_string(fds[1]);
    const char *argv[] = {program.c_str(), "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                          nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        std::fprintf(stderr, "tessera: cannot start Xvfb: %s\n", std::strerror(spawned));
        return false;
    }
    job->display = pid;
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

// Frames the timeline plays from demo_start to demo_end at this rate, as
// the clock steps them (in floats, as time_advance adds them up).
long production_frames(float fps)
{
    const demo_state_t &d = demo_state;
    float end = d.demo_end;
    if (end <= 0) {
        // No end set: the end of the last section the timeline plays.
        for (const section *s = d.section_list; s; s = s->next)
            if (s->type != 0)
                end = std::max(end, s->end);
    }
    const float step = 1.0f / fps;
    long n = 0;
    for (float t = d.demo_start; !(t > end) && n < 100000000; t += step)
        n++;
    return n;
}

void wav_header(FILE *f, long frames)
{
    const uint32_t data = (uint32_t)(frames * 4);
    auto u32 = [f](uint32_t v) {
        const unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                                    (unsigned char)(v >> 24)};
        std::fwrite(b, 1, 4, f);
    };
    auto u16 = [f](uint16_t v) {
        const unsigned char b[2] = {(unsigned char)v, (unsigned char)(v >> 8)};
        std::fwrite(b, 1, 2, f);
    };
    std::fseek(f, 0, SEEK_SET);
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + data);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(2);
    u32(MIX_RATE);
    u32(MIX_RATE * 4);
    u16(4);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(data);
}

// --- the frame pipeline -----------------------------------------------------------

// Starts an ffmpeg that reads its input from a pipe; the pipe's end to write
// into is returned in `input`. Encoders run below the engine's priority: the
// engine's frames come first, and the encoders take the time the GL leaves
// idle (the frames wait for them only when the pool of buffers is full).
pid_t encoder_start(const std::vector<std::string> &args, const std::string &log, int *input, int pipe_bytes = 0)
{
    int fds[2];
    if (pipe(fds) != 0) {
        std::fprintf(stderr, "tessera: cannot make a pipe: %s\n", std::strerror(errno));
        return -1;
    }
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    if (pipe_bytes > 0)
        fcntl(fds[1], F_SETPIPE_SZ, pipe_bytes);   // a hint: a smaller pipe only blocks sooner
    const pid_t pid = spawn(args, fds[0], log);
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

void writer_loop(render_job *j)
{
    for (;;) {
        int b;
        {
            std::unique_lock<std::mutex> hold(j->lock);
            j->changed.wait(hold, [j] { return j->closing || !j->full.empty(); });
            if (j->full.empty())
                return;
            b = j->full.front();
            j->full.pop_front();
        }
        if (!j->write_failed && !write_all(j->encoder_in, j->buffers[(size_t)b].data(), j->frame_bytes))
            j->write_failed = true;
        {
            std::lock_guard<std::mutex> hold(j->lock);
            j->empty.push_back(b);
        }
        j->changed.notify_all();
    }
}

// Hands the pixels waiting in a pixel-buffer object to the writer.
void collect_pending()
{
    render_job *j = job;
    if (j->pending < 0)
        return;
    int b;
    {
        std::unique_lock<std::mutex> hold(j->lock);
        j->changed.wait(hold, [j] { return !j->empty.empty() || j->write_failed; });
        if (j->empty.empty())
            return;
        b = j->empty.front();
        j->empty.pop_front();
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, j->pbo[j->pending % 2]);
    if (const void *pixels = glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY)) {
        std::memcpy(j->buffers[(size_t)b].data(), pixels, j->frame_bytes);
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    {
        std::lock_guard<std::mutex> hold(j->lock);
        j->full.push_back(b);
    }
    j->changed.notify_all();
    j->pending = -1;
    j->encoded++;
}

// Called by the timeline in place of writing a TGA file.
void frame_to_encoder(unsigned frame)
{
    render_job *j = job;
    if (!j || render.audio_only || (long)frame < render.first || (long)frame >= j->total)
        return;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, j->pbo[frame % 2]);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, demo_state.gl_width, demo_state.gl_height, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    collect_pending();   // the frame before, read while this one was drawn
    j->pending = (long)frame;
}

void progress(long done, long total, double seconds, bool last)
{
    static double shown = -1;
    if (render.quiet || (!last && seconds - shown < 0.25))
        return;
    shown = seconds;
    const double rate = seconds > 0 ? (double)done / seconds : 0;
    const long left = rate > 0 ? std::lround((double)(total - done) / rate) : 0;
    constexpr int WIDTH = 30;
    const int filled = total > 0 ? (int)(WIDTH * done / total) : WIDTH;
    std::string bar(WIDTH, '.');
    std::fill(bar.begin(), bar.begin() + filled, '#');
    const bool terminal = isatty(2);
    if (!terminal && !last && done % std::max(1L, total / 10) != 0)
        return;
    std::fprintf(stderr, "%srender [%s] %ld/%ld frames  %.1f fps  %ld:%02ld left%s", terminal ? "\r" : "",
                 bar.c_str(), done, total, rate, left / 60, left % 60, terminal && !last ? "" : "\n");
    std::fflush(stderr);
}

bool encoder_failed(const char *step, int status, const std::string &log_file = job->encoder_log)
{
    std::string log = read_text(log_file);
    if (log.size() > 2000)
        log = "..." + log.substr(log.size() - 2000);
    std::fprintf(stderr, "tessera: ffmpeg failed while %s (status %d)%s%s\n", step, status, log.empty() ? "" : ":\n",
                 log.c_str());
    return false;
}

std::vector<std::string> video_codec_args()
{
    if (render.codec == "ffv1")
        return {"-c:v", "ffv1", "-level", "3"};
    return {"-c:v", "libx264", "-preset", render.preset, "-crf", std::to_string(render.quality < 0 ? 18 : render.quality),
            "-pix_fmt", "yuv420p"};
}

std::vector<std::string> audio_codec_args()
{
    const std::string e = extension_of(render.output);
    if (e == ".wav")
        return {"-c:a", "pcm_s16le"};
    if (render.codec == "ffv1" || e == ".flac" || e == ".mkv")
        return {"-c:a", "flac"};
    return {"-c:a", "aac", "-b:a", "192k"};
}

// Starts the encoders before the production loads, so that their own
// start-up (an ffmpeg links a hundred libraries) overlaps the loading
// instead of holding up the first frames and the last.
bool encoders_start()
{
    const demo_state_t &d = demo_state;
    render_job *j = job;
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
    if (render.audio && render.audio_only && e == ".wav") {
        j->audio_part = part_name("audio", ".wav");
        j->audio = std::fopen(j->audio_part.c_str(), "wb");
        if (!j->audio) {
            std::fprintf(stderr, "tessera: cannot write '%s': %s\n", j->audio_part.c_str(), std::strerror(errno));
            return false;
        }
        wav_header(j->audio, 0);
    } else if (render.audio) {
        // The soundtrack is encoded while the frames are drawn, not after:
        // at the end its stream is only copied beside the video's.
        j->audio_part = part_name("audio", ".mka");
        j->audio_log = part_name("audiolog", ".txt");
        std::vector<std::string> args = {encoder_path(), "-hide_banner", "-loglevel", "error", "-y", "-f", "s16le",
                                         "-ar", std::to_string(MIX_RATE), "-ac", "2", "-i", "pipe:0"};
        for (const std::string &a : audio_codec_args())
            args.push_back(a);
        args.push_back(j->audio_part);
        // A second of sound fits in the pipe, so the frames never wait for it.
        j->audio_encoder = encoder_start(args, j->audio_log, &j->audio_in, 1 << 20);
        if (j->audio_encoder < 0)
            return false;
    }
    return true;
}

} // namespace

int render_option(int argc, char **argv, int *i)
{
    const char *a = argv[*i];
    auto value = [&](const char *what) -> const char * {
        if (*i + 1 >= argc) {
            std::fprintf(stderr, "tessera: %s needs %s\n", a, what);
            return nullptr;
        }
        return argv[++*i];
    };
    if (std::strcmp(a, "--render") == 0) {
        const char *v = value("an output file");
        if (!v)
            return -1;
        render.active = true;
        render.output = v;
        if (!render.output.empty() && render.output[0] != '/') {
            char cwd[4096];
            if (getcwd(cwd, sizeof cwd))
                render.output = std::string(cwd) + "/" + render.output;
        }
        return 1;
    }
    if (std::strcmp(a, "--fps") == 0) {
        const char *v = value("a frame rate");
        if (!v)
            return -1;
        char *end = nullptr;
        const double fps = std::strtod(v, &end);
        if (end == v || *end || !(fps >= 1 && fps <= 1000)) {
            std::fprintf(stderr, "tessera: --fps '%s': a frame rate from 1 to 1000 is needed\n", v);
            return -1;
        }
        render.fps = fps;
        return 1;
    }
    if (std::strcmp(a, "--size") == 0) {
        const char *v = value("WIDTHxHEIGHT");
        if (!v)
            return -1;
        long w = 0, h = 0;
        const char *x = std::strchr(v, 'x');
        if (!x || !parse_long(std::string(v, x).c_str(), &w) || !parse_long(x + 1, &h) || w < 16 || h < 16 ||
            w > MAX_EDGE || h > MAX_EDGE) {
            std::fprintf(stderr, "tessera: --size '%s': WIDTHxHEIGHT from 16x16 to %dx%d is needed\n", v, MAX_EDGE,
                         MAX_EDGE);
            return -1;
        }
        render.width = (int)w;
        render.height = (int)h;
        return 1;
    }
    if (std::strcmp(a, "--frames") == 0) {
        const char *v = value("A:B");
        if (!v)
            return -1;
        long first = 0, last = 0;
        const char *colon = std::strchr(v, ':');
        if (!colon || !parse_long(std::string(v, colon).c_str(), &first) || !parse_long(colon + 1, &last) ||
            first < 0 || last <= first) {
            std::fprintf(stderr, "tessera: --frames '%s': A:B with 0 <= A < B is needed (frame B is not rendered)\n", v);
            return -1;
        }
        render.first = first;
        render.last = last;
        return 1;
    }
    if (std::strcmp(a, "--codec") == 0) {
        const char *v = value("h264 or ffv1");
        if (!v)
            return -1;
        if (std::strcmp(v, "h264") != 0 && std::strcmp(v, "ffv1") != 0) {
            std::fprintf(stderr, "tessera: --codec '%s': h264 or ffv1 (lossless) is needed\n", v);
            return -1;
        }
        render.codec = v;
        return 1;
    }
    if (std::strcmp(a, "--quality") == 0) {
        const char *v = value("a quality");
        if (!v)
            return -1;
        long q = 0;
        if (!parse_long(v, &q) || q < 0 || q > 51) {
            std::fprintf(stderr, "tessera: --quality '%s': a constant rate factor from 0 (best) to 51 is needed\n", v);
            return -1;
        }
        render.quality = (int)q;
        return 1;
    }
    if (std::strcmp(a, "--preset") == 0) {
        const char *v = value("an x264 preset");
        if (!v)
            return -1;
        static const char *const presets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                              "medium",    "slow",      "slower",   "veryslow"};
        if (std::find_if(std::begin(presets), std::end(presets), [v](const char *p) { return std::strcmp(p, v) == 0; }) ==
            std::end(presets)) {
            std::fprintf(stderr, "tessera: --preset '%s': one of ultrafast, superfast, veryfast, faster, fast, medium, "
                                 "slow, slower, veryslow is needed\n",
                         v);
            return -1;
        }
        render.preset = v;
        return 1;
    }
    if (std::strcmp(a, "--audio") == 0) {
        const char *v = value("none or on");
        if (!v)
            return -1;
        if (std::strcmp(v, "none") != 0 && std::strcmp(v, "on") != 0) {
            std::fprintf(stderr, "tessera: --audio '%s': none or on is needed\n", v);
            return -1;
        }
        render.audio = std::strcmp(v, "on") == 0;
        return 1;
    }
    if (std::strcmp(a, "--audio-only") == 0) {
        render.audio_only = true;
        return 1;
    }
    if (std::strcmp(a, "--plan") == 0) {
        const char *v = value("a number of pieces");
        if (!v)
            return -1;
        long n = 0;
        if (!parse_long(v, &n) || n < 1 || n > 1000000) {
            std::fprintf(stderr, "tessera: --plan '%s': a number of pieces from 1 to 1000000 is needed\n", v);
            return -1;
        }
        render.plan = (int)n;
        return 1;
    }
    if (std::strcmp(a, "--balance") == 0) {
        render.balance = true;
        return 1;
    }
    if (std::strcmp(a, "--quiet") == 0) {
        render.quiet = true;
        return 1;
    }
    return 0;
}

bool render_check_options()
{
    render_options &r = render;
    if (r.plan > 0) {
        // A plan is worked out for a render with the same frames and size.
        if (r.active) {
            std::fprintf(stderr, "tessera: --plan prints a plan and renders nothing; leave out --render\n");
            return false;
        }
        if (r.audio_only) {
            std::fprintf(stderr, "tessera: --plan is for the pictures; --audio-only renders need no warm-up\n");
            return false;
        }
        r.active = true;
        return true;
    }
    if (r.balance) {
        std::fprintf(stderr, "tessera: --balance goes with --plan\n");
        return false;
    }
    if (!r.active) {
        if (r.fps > 0 || r.width > 0 || r.last >= 0 || r.quality >= 0 || !r.audio || r.audio_only || r.quiet ||
            r.codec != "h264" || r.preset != "veryfast") {
            std::fprintf(stderr, "tessera: --fps, --size, --frames, --codec, --quality, --preset, --audio, "
                                 "--audio-only and --quiet go with --render\n");
            return false;
        }
        return true;
    }
    const size_t slash = r.output.rfind('/');
    const std::string dir = slash == 0 ? "/" : r.output.substr(0, slash);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(dir.c_str(), W_OK | X_OK) != 0) {
        std::fprintf(stderr, "tessera: cannot write '%s': %s\n", r.output.c_str(),
                     errno ? std::strerror(errno) : "not a directory");
        return false;
    }
    if (stat(r.output.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "tessera: cannot write '%s': it is a directory\n", r.output.c_str());
        return false;
    }
    const std::string e = extension_of(r.output);
    if (r.audio_only) {
        if (!r.audio) {
            std::fprintf(stderr, "tessera: --audio-only and --audio none leave nothing to render\n");
            return false;
        }
        if (e != ".wav" && e != ".flac" && e != ".m4a" && e != ".aac" && e != ".mka") {
            std::fprintf(stderr, "tessera: --audio-only writes .wav, .flac, .m4a, .aac or .mka files, not '%s'\n",
                         r.output.c_str());
            return false;
        }
    } else if (r.codec == "ffv1" && e != ".mkv") {
        std::fprintf(stderr, "tessera: --codec ffv1 writes .mkv files, not '%s'\n", r.output.c_str());
        return false;
    } else if (r.codec == "h264" && e != ".mp4" && e != ".mkv" && e != ".mov") {
        std::fprintf(stderr, "tessera: --codec h264 writes .mp4, .mkv or .mov files, not '%s'\n", r.output.c_str());
        return false;
    }
    if (r.width % 2 || r.height % 2) {
        if (r.codec == "h264" && !r.audio_only) {
            std::fprintf(stderr, "tessera: --size %dx%d: h264 needs an even width and height\n", r.width, r.height);
            return false;
        }
    }
    const std::string encoder = find_program(encoder_path());
    if (encoder.empty()) {
        std::fprintf(stderr, "tessera: ffmpeg is needed to render a video and was not found ('%s'); install the "
                             "ffmpeg package\n",
                     encoder_path().c_str());
        return false;
    }
    return true;
}

bool render_prepare()
{
    demo_state_t &d = demo_state;
    job = new render_job;
    std::atexit(job_cleanup);
    // An offline run never waits for a person or a peer, and ends.
    d.debug = 0;
    d.slave = 0;
    d.loop = 0;
    d.config_dialog = 0;
    d.gl_fullscreen = 0;
    d.record = 1;
    if (render.fps > 0)
        d.record_fps = (float)render.fps;
    if (render.width > 0) {
        d.gl_width = render.width;
        d.gl_height = render.height;
    }
    if (!render.plan && !render.audio_only && render.codec == "h264" && (d.gl_width % 2 || d.gl_height % 2)) {
        std::fprintf(stderr, "tessera: the production's window is %dx%d; h264 needs an even width and height (give "
                             "--size)\n",
                     d.gl_width, d.gl_height);
        return false;
    }
    const long frames = production_frames(d.record_fps);
    if (render.last < 0)
        render.last = frames;
    if (render.first >= frames || render.last > frames) {
        std::fprintf(stderr, "tessera: --frames %ld:%ld lies outside the production's frames 0:%ld\n", render.first,
                     render.last, frames);
        return false;
    }
    job->total = render.last;
    sound_offline = true;
    const char *display = std::getenv("DISPLAY");
    if ((!display || !*display) && !start_display(d.gl_width, d.gl_height))
        return false;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return render.plan > 0 || encoders_start();
}

bool render_check_video()
{
    const int w = demo_state.gl_width, h = demo_state.gl_height;
    const SDL_Surface *surface = SDL_GetVideoSurface();
    GLint dims[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    if (!surface || surface->w != w || surface->h != h || w > dims[0] || h > dims[1]) {
        std::fprintf(stderr, "tessera: a %dx%d frame cannot be served: the GL draws at most %dx%d here\n", w, h,
                     dims[0], dims[1]);
        return false;
    }
    return true;
}

namespace {

void frame_dropped(unsigned) {}

// Seconds each frame of [0, last) takes: the production is played through
// once, every k-th frame drawn (and finished) and timed, the others advanced
// and timed; a frame not drawn costs what the drawn one before it cost.
// `advance` gets the mean cost of an advanced frame.
std::vector<double> frame_costs(long last, double *advance)
{
    demo_state_t &d = demo_state;
    const long k = std::max(1L, last / 160);
    std::vector<double> cost((size_t)last, 0);
    double advanced = 0;
    long advanced_count = 0;
    std::vector<short> samples;
    record_sink = frame_dropped;
    d.play_state = PLAY_PLAYING;
    while (!d.quit && (long)d.frame_count < last) {
        const long n = (long)d.frame_count;
        const bool drawn = n % k == 0;
        const auto start = std::chrono::steady_clock::now();
        frame_step(drawn ? frame_mode::drawn : frame_mode::advanced);
        if (drawn)
            glFinish();
        frame_sound(n, samples);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (drawn) {
            cost[(size_t)n] = seconds;
        } else {
            cost[(size_t)n] = cost[(size_t)(n - n % k)];
            advanced += seconds;
            advanced_count++;
        }
    }
    record_sink = nullptr;
    *advance = advanced_count ? advanced / (double)advanced_count : 0;
    return cost;
}

// Boundaries of n pieces of [first, last) whose costs (their frames, and
// what their warm-up advances and draws) are as alike as the timed sample
// says: the least largest cost a greedy cut reaches, found by bisection.
std::vector<long> balanced_bounds(long first, long last, long n)
{
    double advance = 0;
    const std::vector<double> cost = frame_costs(last, &advance);
    std::vector<double> sum((size_t)last + 1, 0);
    for (long f = 0; f < last; f++)
        sum[(size_t)f + 1] = sum[(size_t)f] + cost[(size_t)f];
    // Where a piece may start, and what its warm-up costs there.
    const long step = std::max(1L, (last - first) / 2000);
    std::vector<long> starts;
    std::vector<double> warm;
    for (long a = first; a < last; a += step) {
        const render_plan p = plan_range(a, a + 1, demo_state.record_fps);
        double w = advance * (double)p.advanced();
        for (long f = 0; f < a; f++)
            if (p.drawn[(size_t)f])
                w += cost[(size_t)f];
        starts.push_back(a);
        warm.push_back(w);
    }
    // The cuts for a largest cost c: each piece runs as far as c allows
    // (and at least to the next start).
    auto cut = [&](double c) {
        std::vector<long> bounds = {first};
        size_t at = 0;
        while (bounds.back() < last && (long)bounds.size() <= n) {
            const long a = starts[at];
            auto costs = [&](long b) { return warm[at] + sum[(size_t)b] - sum[(size_t)a]; };
            if (costs(last) <= c || at + 1 >= starts.size()) {
                bounds.push_back(last);
                break;
            }
            size_t next = at + 1;
            while (next + 1 < starts.size() && costs(starts[next + 1]) <= c)
                next++;
            bounds.push_back(starts[next]);
            at = next;
        }
        return bounds;
    };
    double low = 0, high = warm.back() + sum[(size_t)last];
    for (int i = 0; i < 60; i++) {
        const double mid = (low + high) / 2;
        const std::vector<long> b = cut(mid);
        if (b.back() == last && (long)b.size() - 1 <= n)
            high = mid;
        else
            low = mid;
    }
    std::vector<long> bounds = cut(high);
    // Fewer pieces than asked: the longest ones are halved until there are n.
    while ((long)bounds.size() - 1 < n) {
        size_t widest = 0;
        for (size_t i = 0; i + 1 < bounds.size(); i++)
            if (bounds[i + 1] - bounds[i] > bounds[widest + 1] - bounds[widest])
                widest = i;
        if (bounds[widest + 1] - bounds[widest] < 2)
            break;
        bounds.insert(bounds.begin() + (long)widest + 1, (bounds[widest] + bounds[widest + 1]) / 2);
    }
    return bounds;
}

// The plans of the pieces the farm would make of the range, and what they
// draw in all.
int plan_print()
{
    const long first = render.first, last = render.last;
    long n = std::min<long>(render.plan, last - first);
    std::vector<long> bounds;
    for (long i = 0; i <= n; i++)
        bounds.push_back(first + (last - first) * i / n);
    if (render.balance)
        bounds = balanced_bounds(first, last, n);
    n = (long)bounds.size() - 1;
    long drawn = 0;
    for (long i = 0; i < n; i++) {
        const long a = bounds[(size_t)i], b = bounds[(size_t)i + 1];
        const render_plan p = plan_range(a, b, demo_state.record_fps);
        std::printf("piece %ld of %ld: frames %ld:%ld, warm-up advances %ld frames and draws %ld\n", i + 1, n, a, b,
                    p.advanced(), p.warm_drawn());
        for (const std::string &reason : p.reasons)
            std::printf("  %s\n", reason.c_str());
        drawn += (b - a) + p.warm_drawn();
    }
    std::printf("drawn in all: %ld frames for %ld (%.2fx)\n", drawn, last - first,
                (double)drawn / (double)(last - first));
    std::fflush(stdout);
    return 0;
}

} // namespace

int render_run()
{
    if (render.plan > 0)
        return plan_print();
    demo_state_t &d = demo_state;
    render_job *j = job;
    const int w = d.gl_width, h = d.gl_height;

    const std::string e = extension_of(render.output);
    if (!render.audio_only) {
        j->frame_bytes = (size_t)w * h * 3;
        j->buffers.assign(POOL, std::vector<unsigned char>(j->frame_bytes));
        for (int b = 0; b < POOL; b++)
            j->empty.push_back(b);
        glGenBuffers(2, j->pbo);
        for (GLuint pbo : j->pbo) {
            glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
            glBufferData(GL_PIXEL_PACK_BUFFER, (GLsizeiptr)j->frame_bytes, nullptr, GL_STREAM_READ);
        }
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        j->writer = std::thread(writer_loop, j);
    }
    // Only the soundtrack: nothing but the sound sections is run.
    if (render.audio_only)
        for (section *s = d.section_list; s; s = s->next)
            if (std::strcmp(section_type_of(s).name, "sound") != 0)
                s->enabled = 0;

    // The frames before the range: advanced, and drawn from the first one
    // whose picture or settings reach it.
    const render_plan plan = plan_range(render.first, j->total, d.record_fps);
    if (!render.quiet && render.first > 0) {
        std::fprintf(stderr, "tessera: warm-up advances %ld frames and draws %ld\n", plan.advanced(),
                     plan.warm_drawn());
        for (const std::string &reason : plan.reasons)
            std::fprintf(stderr, "  %s\n", reason.c_str());
    }
    record_sink = frame_to_encoder;
    std::vector<short> samples;
    const auto start = std::chrono::steady_clock::now();
    d.play_state = PLAY_PLAYING;
    while (!d.quit && (long)d.frame_count < j->total && !interrupted && !j->write_failed) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        const long n = (long)d.frame_count;
        frame_step(plan.draws(n) ? frame_mode::drawn : frame_mode::advanced);
        if ((long)d.frame_count == n)
            continue;
        frame_sound(n, samples);
        if (n >= render.first) {
            if (j->audio)
                std::fwrite(samples.data(), sizeof(short), samples.size(), j->audio);
            else if (j->audio_in >= 0 && !write_all(j->audio_in, samples.data(), samples.size() * sizeof(short)))
                j->write_failed = true;
            j->audio_frames += (long)samples.size() / 2;
        }
        progress(n + 1, j->total, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                 false);
    }
    record_sink = nullptr;
    if (interrupted) {
        std::fprintf(stderr, "\ntessera: render interrupted; no file written\n");
        return 128 + interrupted;
    }
    if (!render.audio_only) {
        collect_pending();
        {
            std::lock_guard<std::mutex> hold(j->lock);
            j->closing = true;
        }
        j->changed.notify_all();
        j->writer.join();
        close(j->encoder_in);
        j->encoder_in = -1;
        glDeleteBuffers(2, j->pbo);
        const int status = wait_for(j->encoder);
        j->encoder = -1;
        if (status != 0 || j->write_failed)
            return encoder_failed("encoding the frames", status), 1;
    }
    if ((long)d.frame_count < j->total) {
        std::fprintf(stderr, "tessera: the production ended after %u of %ld frames\n", d.frame_count, j->total);
        return 1;
    }
    progress(j->total, j->total, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
             true);

    std::string result = j->video_part;
    if (j->audio) {
        wav_header(j->audio, j->audio_frames);
        std::fclose(j->audio);
        j->audio = nullptr;
        result = j->audio_part;
    } else if (j->audio_encoder > 0) {
        close(j->audio_in);
        j->audio_in = -1;
        const int status = wait_for(j->audio_encoder);
        j->audio_encoder = -1;
        if (status != 0 || j->write_failed)
            return encoder_failed("encoding the soundtrack", status, j->audio_log), 1;
        // Both streams are encoded: they are copied into the output's
        // container side by side.
        j->mux_part = part_name("mux", e);
        std::vector<std::string> args = {encoder_path(), "-hide_banner", "-loglevel", "error", "-y"};
        if (!render.audio_only)
            args.insert(args.end(), {"-i", j->video_part});
        args.insert(args.end(), {"-i", j->audio_part});
        if (!render.audio_only)
            args.insert(args.end(), {"-map", "0:v:0", "-map", "1:a:0"});
        args.insert(args.end(), {"-c", "copy"});
        if (e == ".mp4" || e == ".mov" || e == ".m4a")
            args.insert(args.end(), {"-movflags", "+faststart"});
        args.push_back(j->mux_part);
        const pid_t pid = spawn(args, -1, j->encoder_log);
        const int status_mux = pid > 0 ? wait_for(pid) : 127;
        if (status_mux != 0)
            return encoder_failed("adding the soundtrack", status_mux), 1;
        result = j->mux_part;
    }
    if (rename(result.c_str(), render.output.c_str()) != 0) {
        std::fprintf(stderr, "tessera: cannot write '%s': %s\n", render.output.c_str(), std::strerror(errno));
        return 1;
    }
    if (!render.quiet)
        std::fprintf(stderr, "tessera: wrote %s (%ld frames at %g fps)\n", render.output.c_str(),
                     render.audio_only ? 0L : j->encoded, (double)d.record_fps);
    return 0;
}
