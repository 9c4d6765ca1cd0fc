// The frame pipeline of an offline render. Frames are read into a pair of
// pixel-buffer objects (the read of frame n is collected while frame n + 1
// is drawn), copied into a small pool of buffers and written to ffmpeg's
// standard input by a thread of their own, so drawing, reading back and
// encoding overlap. The mixer runs without a device: after each frame its
// samples go to the soundtrack's encoder (or into a WAV file), and a last
// ffmpeg step copies both streams into the output's container. Temporary
// files are hidden next to the output and removed on every way out.
#include "engine/render_encoder.h"

#include "core/demo.h"
#include "platform/process.h"
#include "sound/mixer.h"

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

constexpr int POOL = 3;   // frames between reading back and encoding
constexpr int ENCODER_NICE = 10;

// A hidden name next to the output for one step of the work.
std::string part_name(const std::string &what, const std::string &extension)
{
    const std::string &out = render.output;
    const size_t slash = out.rfind('/');
    const std::string dir = out.substr(0, slash + 1), base = out.substr(slash + 1);
    return dir + "." + base + "." + what + "-" + std::to_string(getpid()) + extension;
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

void writer_loop(render_output *j)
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
    render_output *j = active_output;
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

bool encoder_failed(const char *step, int status, const std::string &log_file = active_output->encoder_log)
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

} // namespace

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

// Called by the timeline in place of writing a TGA file.
void frame_to_encoder(unsigned frame)
{
    render_output *j = active_output;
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

void frames_begin()
{
    render_output *j = active_output;
    j->frame_bytes = (size_t)demo_state.gl_width * demo_state.gl_height * 3;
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

bool sound_to_encoder(const std::vector<short> &samples)
{
    render_output *j = active_output;
    if (j->audio)
        std::fwrite(samples.data(), sizeof(short), samples.size(), j->audio);
    else if (j->audio_in >= 0 && !write_all(j->audio_in, samples.data(), samples.size() * sizeof(short)))
        return false;
    j->audio_frames += (long)samples.size() / 2;
    return true;
}

bool frames_end()
{
    render_output *j = active_output;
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
    const int status = process_wait(j->encoder);
    j->encoder = -1;
    if (status != 0 || j->write_failed)
        return encoder_failed("encoding the frames", status);
    return true;
}

bool encoders_finish()
{
    render_output *j = active_output;
    const std::string e = extension_of(render.output);
    std::string result = j->video_part;
    if (j->audio) {
        wav_header(j->audio, j->audio_frames);
        std::fclose(j->audio);
        j->audio = nullptr;
        result = j->audio_part;
    } else if (j->audio_encoder > 0) {
        close(j->audio_in);
        j->audio_in = -1;
        const int status = process_wait(j->audio_encoder);
        j->audio_encoder = -1;
        if (status != 0 || j->write_failed)
            return encoder_failed("encoding the soundtrack", status, j->audio_log);
        // Both streams are encoded: they are copied into the output's
        // container side by side.
        j->mux_part = part_name("mux", e);
        process_plan mux;
        mux.args = {encoder_path(), "-hide_banner", "-loglevel", "error", "-y"};
        if (!render.audio_only)
            mux.args.insert(mux.args.end(), {"-i", j->video_part});
        mux.args.insert(mux.args.end(), {"-i", j->audio_part});
        if (!render.audio_only)
            mux.args.insert(mux.args.end(), {"-map", "0:v:0", "-map", "1:a:0"});
        mux.args.insert(mux.args.end(), {"-c", "copy"});
        if (e == ".mp4" || e == ".mov" || e == ".m4a")
            mux.args.insert(mux.args.end(), {"-movflags", "+faststart"});
        mux.args.push_back(j->mux_part);
        mux.error_log = j->encoder_log;
        const pid_t pid = process_start(mux);
        const int status_mux = pid > 0 ? process_wait(pid) : 127;
        if (status_mux != 0)
            return encoder_failed("adding the soundtrack", status_mux);
        result = j->mux_part;
    }
    if (rename(result.c_str(), render.output.c_str()) != 0) {
        std::fprintf(stderr, "tessera: cannot write '%s': %s\n", render.output.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}
