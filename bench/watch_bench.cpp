// Live reload: the time from saving a script, a 1024 x 1024 picture or a
// shader (written to a temporary file and renamed, as editors save) to the
// engine's word that the reload is done, which the next frame shows; and the
// sample production's frame rate with watching on against off. Runs the
// engine as a child process; needs a display (xvfb-run). Figures are
// printed, never asserted.
//
//   watch_bench TESSERA DEMO_DIR [--short]   (--short: 2 rounds, 2-second runs)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_check.h"

namespace {

using clock_type = std::chrono::steady_clock;
// With 12 rounds the red byte of the test picture climbs to 12 * 20 = 240 and still fits a byte;
// from 13 rounds on it would wrap.
constexpr int ROUNDS = 12;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a rename that follows moves complete contents.
void write(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

void save(const std::string &path, const std::string &bytes)
{
    // The temporary name is in the target's own directory, which keeps the rename on one file
    // system. There it replaces the target in one step, so a reader finds either the old file or
    // the whole new one, never half of it.
    write(path + ".new", bytes);
    std::rename((path + ".new").c_str(), path.c_str());
}

// Builds an uncompressed TGA in memory, filled with one colour: an 18-byte header, then three
// bytes a pixel.
std::string picture(int size, unsigned char r, unsigned char g, unsigned char b)
{
    std::string t(18, '\0');
    // Type 2 is uncompressed true colour. Width and height are stored low byte first, so 1024
    // (0x400) becomes the bytes 0 and 4; the last field is 24 bits per pixel.
    t[2] = 2, t[12] = (char)(size & 0xFF), t[13] = (char)(size >> 8), t[14] = (char)(size & 0xFF),
    t[15] = (char)(size >> 8), t[16] = 24;
    // For 1024 x 1024 this is 18 + 3145728 bytes, reserved at once so that the appends do not
    // reallocate.
    t.reserve(18 + (size_t)size * size * 3);
    for (int i = 0; i < size * size; i++) {
        // TGA stores its pixels in the order blue, green, red.
        t += (char)b;
        t += (char)g;
        t += (char)r;
    }
    return t;
}

struct child {
    pid_t pid = -1;
    int out = -1;
    // Everything read from the child so far. It is never trimmed, so wait_for counts occurrences
    // since the child started, not since the last call.
    std::string seen;
};

// Starts args[0] as a path, without a PATH search. The caller must reap the process and close
// `out`, as stop() and frame_rate do.
child start(const std::vector<std::string> &args)
{
    int fds[2];
    if (pipe(fds) != 0)
        std::exit(1);
    child c;
    c.pid = fork();
    if (c.pid == 0) {
        // Standard output goes into the pipe that wait_for reads, while standard error is
        // discarded.
        dup2(fds[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(fds[0]);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        // execv finds the end of the argument list by this null pointer.
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit leaves without flushing the stdio buffers inherited
        // from the parent, which would otherwise print their text twice.
        _exit(127);
    }
    // The parent gives up its copy of the write end; with it open, read would never report the end
    // of output after the child exits.
    close(fds[1]);
    c.out = fds[0];
    return c;
}

// Waits until the child's output holds `text` `times` times; seconds waited.
bool wait_for(child &c, const std::string &text, int times, double limit = 20)
{
    const auto start = clock_type::now();
    for (;;) {
        // Counts afresh over the whole text each time, so a message split between two reads is
        // still found once its second half arrives.
        int n = 0;
        for (size_t at = 0; (at = c.seen.find(text, at)) != std::string::npos; at++)
            n++;
        if (n >= times)
            return true;
        if (std::chrono::duration<double>(clock_type::now() - start).count() > limit)
            return false;
        // Sleeps at most 100 ms at a time, so the limit above is checked regularly even when the
        // child prints nothing.
        pollfd p = {c.out, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t got = read(c.out, buffer, sizeof buffer);
            // End of output or a read error: no further text can come, and what came before has
            // been counted already.
            if (got <= 0)
                return false;
            c.seen.append(buffer, (size_t)got);
        }
    }
}

void stop(child &c)
{
    // The process is asked to end and then reaped, so that no zombie stays behind while the later
    // runs are measured.
    kill(c.pid, SIGTERM);
    int status;
    waitpid(c.pid, &status, 0);
    close(c.out);
}

// Takes a copy, so the caller's order survives the sort. An even count gives the upper of the two
// middle values: {10, 14} yields 14. An empty list yields 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Frames per second of the sample production over `seconds` of real time.
double frame_rate(const std::string &tessera, const std::string &demo, bool watching, int seconds)
{
    // The run uses a copy of the production because a settings script is added to it; the original
    // directory stays as it was. A copy left by an interrupted run is removed first.
    const std::string copy = std::filesystem::temp_directory_path() / "watch-bench-demo";
    std::filesystem::remove_all(copy);
    std::filesystem::copy(demo, copy, std::filesystem::copy_options::recursive);
    // Read after the production's own scripts, so its settings win.
    write(copy + "/zz-bench.kvx", "bench 1\nsound 0\ndemo_end " + std::to_string(seconds) + "\n");
    std::vector<std::string> args = {tessera, "--batch"};
    if (watching)
        args.push_back("--watch");
    args.push_back(copy);
    child c = start(args);
    // The result is not needed here: whether a score came is decided by the search in `seen`
    // below.
    wait_for(c, "Score:", 1, 60);
    int status;
    // No signal is sent; this waits for the engine to end by itself.
    waitpid(c.pid, &status, 0);
    close(c.out);
    std::filesystem::remove_all(copy);
    const size_t at = c.seen.find("Score: ");
    // Skips the 7 characters of "Score: " and converts the number to frames per second: a score of
    // 10000 gives 60. Without a score the rate is 0.
    return at == std::string::npos ? 0 : std::atof(c.seen.c_str() + at + 7) / 166.66667;
}

} // namespace

int main(int argc, char **argv)
{
    // Comes before the argument check, since it may change argc and the check expects just the
    // program name and two paths.
    const bool short_mode = bench_take_short_mode(&argc, argv);
    const int rounds = short_mode ? 2 : ROUNDS;
    if (argc != 3) {
        std::fprintf(stderr, "usage: watch_bench TESSERA DEMO_DIR [--short]\n");
        return 2;
    }
    const std::string tessera = argv[1], demo = argv[2];
    const std::string dir = std::filesystem::temp_directory_path() / "watch-bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/data/fonts");
    std::filesystem::copy_file(demo + "/data/fonts/font.tga", dir + "/data/fonts/font.tga");
    write(dir + "/data/pic.tga", picture(1024, 200, 0, 0));
    write(dir + "/data/pass.vert", "void main() { gl_TexCoord[0] = gl_MultiTexCoord0; gl_Position = ftransform(); }\n");
    // Each round number gives a different green value, 0.51 for 1 and 0.62 for 12, so every save
    // really changes the shader.
    auto fragment = [](int i) {
        return "void main() { gl_FragColor = vec4(0.0, " + std::to_string(0.5 + 0.01 * i) + ", 0.0, 1.0); }\n";
    };
    write(dir + "/data/tint.frag", fragment(0));
    // Only the end time of the last of the five sections depends on the argument, so a save
    // changes one section and leaves the other four alike.
    auto script = [](int end) {
        return "sound 0\ndemo_end 0\ngl_width 640\ngl_height 480\n"
               "[loading]\nstart 10000\nend 10001\nstring data/fonts/font.tga\nstring data/fonts/font.tga\n"
               "param 1 1 1 1 0.2 0.1 0.8 0.14\nparam 1 1 1 1 0.19 0.09 0.81 0.15 0.003\n"
               "[glslshaderbind]\nstart 0\nend 1000\nlayer 1\nsV data/pass.vert\nsF data/tint.frag\n"
               "[background]\nstart 0\nend 1000\nlayer 2\nsTexture data/pic.tga\n"
               "[glslshaderunbind]\nstart 0\nend 1000\nlayer 3\n"
               "[background]\nstart 0\nend " +
               std::to_string(end) + "\nlayer 4\nblend ONE ONE\nsTexture data/pic.tga\n";
    };
    write(dir + "/main.kvx", script(1000));

    child c = start({tessera, "--batch", "--watch", dir});
    // No file is saved before the engine says it is watching; an earlier change could go unnoticed
    // and its round would wait in vain.
    if (!wait_for(c, "watch: watching", 1)) {
        std::fprintf(stderr, "watch_bench: the engine did not start watching\n");
        return 1;
    }
    std::printf("save to reload done (a temporary file renamed; the next frame shows it), median of %d:\n", rounds);
    struct kind {
        // `file` serves twice: as the path to save under the directory and as the name expected in
        // the engine's reload message.
        const char *name, *file;
        std::function<std::string(int)> content;
    };
    const kind kinds[] = {
        {"script (one section of five changed)", "main.kvx", [&](int i) { return script(900 + i); }},
        {"1024 x 1024 picture", "data/pic.tga",
         [](int i) { return picture(1024, (unsigned char)(i * 20), 100, 0); }},
        {"shader", "data/tint.frag", fragment},
    };
    bool measured = true;
    for (const kind &k : kinds) {
        std::vector<double> ms;
        const std::string word = std::string("watch: reloaded ") + k.file;
        for (int i = 1; i <= rounds; i++) {
            // Made before the clock starts, so that building a picture of 3 MB is not counted;
            // writing it to disk is.
            const std::string bytes = k.content(i);
            const auto t0 = clock_type::now();
            save(dir + "/" + k.file, bytes);
            // The i-th round waits for the i-th message, because those of the earlier rounds are
            // still in the child's text.
            if (!wait_for(c, word, i))
                break;
            ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
            // A pause between saves, outside the timed span.
            usleep(150000);
        }
        std::printf("  %-40s %7.1f ms\n", k.name, median(ms));
        if ((int)ms.size() != rounds) {
            std::fprintf(stderr, "watch_bench: %s: %zu of %d reloads seen\n", k.name, ms.size(), rounds);
            measured = false;
        }
        // The call stands left of && so that it is made even when an earlier figure has already
        // failed.
        measured = bench_figure(median(ms), k.name) && measured;
    }
    // The engine is stopped before the directory it watches is removed.
    stop(c);
    std::filesystem::remove_all(dir);

    // Alternating runs, as the machine's own speed drifts.
    std::vector<double> offs, ons;
    const int runs = short_mode ? 1 : 3, seconds = short_mode ? 2 : 8;
    for (int r = 0; r < runs; r++) {
        offs.push_back(frame_rate(tessera, demo, false, seconds));
        ons.push_back(frame_rate(tessera, demo, true, seconds));
    }
    const double off = median(offs), on = median(ons);
    std::printf("sample production, %d s in real time, median of %d alternating runs: %.1f fps without watching, "
                "%.1f fps watching (%.3f)\n",
                seconds, runs, off, on, off > 0 ? on / off : 0);
    measured = bench_figure(off, "the frame rate without watching") && measured;
    measured = bench_figure(on, "the frame rate watching") && measured;
    return measured ? 0 : 1;
}
