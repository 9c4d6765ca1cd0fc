// The render's options and what is checked before anything runs: values
// that fit together, an encoder, a writable place for the file, the range
// against the production, a frame size the GL serves.
#include "engine/render.h"

#include "core/demo.h"
#include "engine/render_encoder.h"
#include "platform/process.h"
#include "sound/sound.h"

#include <GL/glew.h>
#include <SDL.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Each command-line option is looked up in one table, read and range-checked by its row, and
// stored in the global `render` by the row's setter. Once all arguments are in,
// render_check_options tests how they fit together and whether the output can be written.
// render_prepare then overrides the production's settings in demo_state, settles the frame range
// and, unless only a plan is wanted, starts the encoders. render_check_video comes last, as it
// needs the window and its GL context to exist. The steps that can fail print their message to
// stderr and return false or -1, so callers only have to stop.
render_options render;
std::vector<profile_frame> render_profile;

namespace {

// Only the signal number is kept, because very little else may be done inside a signal handler.
void on_signal(int signal) { render_interrupted = signal; }

// The whole text must be a number: "12x" fails on the leftover x and "" because nothing was read.
// strtol reports overflow through errno alone, so errno is cleared first. On failure *out keeps
// its old value.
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

// The render's options: a name, the kind of value it takes and what that
// must be, and where the value goes. A bad value is answered with
// "tessera: NAME 'VALUE': " and the row's message.
enum class option_kind {
    flag,    // no value
    path,    // a file name
    real,    // a number in [low, high]
    whole,   // a whole number in [low, high]
    choice,  // one of the words in `choices`
    pair,    // two whole numbers in [low, high] joined by `joint`
};

// `text` is set for every kind; `number` is filled only for real, `a` for whole, and `a` and `b`
// for pair. A setter may read only what its row's kind fills.
struct option_value {
    const char *text;
    double number;
    long a, b;   // pair
};

// Flag rows leave `needs` and `message` null, and path rows leave `message` null, because those
// cases cannot fail; every other kind must supply both.
struct option_row {
    const char *name;
    option_kind kind;
    const char *needs;      // what a missing value is said to be
    double low, high;
    const char *choices;    // choice: separated by spaces
    char joint;             // pair: 'x' or ':'; ':' also wants a < b
    const char *message;    // for a bad value
    void (*set)(const option_value &v);
};

// A path given on the command line, as it is from where the program was
// started: the engine later works in the data directory.
std::string absolute(const std::string &path)
{
    char cwd[4096];
    // The result depends on the current directory, so this has to run before the engine changes
    // it. Started in /work, "out.mp4" becomes "/work/out.mp4".
    if (path.empty() || path[0] == '/' || !getcwd(cwd, sizeof cwd))
        return path;
    return std::string(cwd) + "/" + path;
}

const option_row options[] = {
    {"--render", option_kind::path, "an output file", 0, 0, nullptr, 0, nullptr,
     [](const option_value &v) {
         // `active` is what later tells a requested render from stray render options.
         render.active = true;
         render.output = absolute(v.text);
     }},
    {"--fps", option_kind::real, "a frame rate", 1, 1000, nullptr, 0, "a frame rate from 1 to 1000 is needed",
     [](const option_value &v) { render.fps = v.number; }},
    {"--size", option_kind::pair, "WIDTHxHEIGHT", 16, RENDER_MAX_EDGE, nullptr, 'x',
     "WIDTHxHEIGHT from 16x16 to 16384x16384 is needed",
     [](const option_value &v) {
         render.width = (int)v.a;
         render.height = (int)v.b;
     }},
    {"--frames", option_kind::pair, "A:B", 0, (double)LONG_MAX, nullptr, ':',
     "A:B with 0 <= A < B is needed (frame B is not rendered)",
     [](const option_value &v) {
         // The range is half open: 100:250 gives frames 100 to 249, which is 150 frames.
         render.first = v.a;
         render.last = v.b;
     }},
    {"--codec", option_kind::choice, "h264 or ffv1", 0, 0, "h264 ffv1", 0, "h264 or ffv1 (lossless) is needed",
     [](const option_value &v) { render.codec = v.text; }},
    {"--quality", option_kind::whole, "a quality", 0, 51, nullptr, 0,
     "a constant rate factor from 0 (best) to 51 is needed", [](const option_value &v) { render.quality = (int)v.a; }},
    {"--preset", option_kind::choice, "an x264 preset", 0, 0,
     "ultrafast superfast veryfast faster fast medium slow slower veryslow", 0,
     "one of ultrafast, superfast, veryfast, faster, fast, medium, slow, slower, veryslow is needed",
     [](const option_value &v) { render.preset = v.text; }},
    {"--audio", option_kind::choice, "none or on", 0, 0, "none on", 0, "none or on is needed",
     [](const option_value &v) { render.audio = std::strcmp(v.text, "on") == 0; }},
    {"--audio-only", option_kind::flag, nullptr, 0, 0, nullptr, 0, nullptr,
     [](const option_value &) { render.audio_only = true; }},
    {"--plan", option_kind::whole, "a number of pieces", 1, 1000000, nullptr, 0,
     "a number of pieces from 1 to 1000000 is needed", [](const option_value &v) { render.plan = (int)v.a; }},
    {"--balance", option_kind::flag, nullptr, 0, 0, nullptr, 0, nullptr,
     [](const option_value &) { render.balance = true; }},
    {"--profile-from", option_kind::path, "a profile (CSV) written by --profile", 0, 0, nullptr, 0, nullptr,
     [](const option_value &v) { render.profile_from = absolute(v.text); }},
    {"--quiet", option_kind::flag, nullptr, 0, 0, nullptr, 0, nullptr, [](const option_value &) { render.quiet = true; }},
    {"--progress-lines", option_kind::flag, nullptr, 0, 0, nullptr, 0, nullptr,
     [](const option_value &) { render.progress_lines = true; }},
};

// Lengths are compared before letters so that only whole words match: "fast" is neither the start
// of "faster" nor the end of "veryfast". An empty word matches nothing, as the lists use single
// spaces.
bool one_of(const char *choices, const char *word)
{
    const size_t n = std::strlen(word);
    for (const char *at = choices; *at;) {
        const char *end = std::strchr(at, ' ');
        const size_t length = end ? (size_t)(end - at) : std::strlen(at);
        if (length == n && std::strncmp(at, word, n) == 0)
            return true;
        // The last word has no space after it; stepping one further there would jump over the
        // terminator and read past the string.
        at += length + (end ? 1 : 0);
    }
    return false;
}

// Reads a value as the row says; false when it is not one it takes.
bool option_read(const option_row &row, const char *text, option_value *v)
{
    v->text = text;
    switch (row.kind) {
    case option_kind::flag:
    case option_kind::path:
        return true;
    case option_kind::real: {
        char *end = nullptr;
        v->number = std::strtod(text, &end);
        // Text such as "nan" is refused too, since both comparisons are false for it, and "inf"
        // lies above the upper limit.
        return end != text && !*end && v->number >= row.low && v->number <= row.high;
    }
    case option_kind::whole:
        return parse_long(text, &v->a) && v->a >= row.low && v->a <= row.high;
    case option_kind::choice:
        return one_of(row.choices, text);
    case option_kind::pair: {
        const char *joint = std::strchr(text, row.joint);
        // The split is at the first joint, so "1920x1080" gives a = 1920 and b = 1080, while
        // "1920x" fails on its empty second half. With ':' the order counts as well: "10:5" reads
        // as two numbers but is refused.
        return joint && parse_long(std::string(text, joint).c_str(), &v->a) && parse_long(joint + 1, &v->b) &&
               v->a >= row.low && v->a <= row.high && v->b >= row.low && v->b <= row.high &&
               (row.joint != ':' || v->a < v->b);
    }
    }
    return false;
}

} // namespace

// Returns 1 when the option was taken, 0 when the name is not in the table so that another parser
// may try it, and -1 after a message. *i is left on the last argument used, so the caller's loop
// steps on as usual.
int render_option(int argc, char **argv, int *i)
{
    const char *a = argv[*i];
    const option_row *row =
        std::find_if(std::begin(options), std::end(options), [a](const option_row &r) { return std::strcmp(r.name, a) == 0; });
    if (row == std::end(options))
        return 0;
    const char *text = "";
    if (row->kind != option_kind::flag) {
        if (*i + 1 >= argc) {
            std::fprintf(stderr, "tessera: %s needs %s\n", a, row->needs);
            return -1;
        }
        text = argv[++*i];
    }
    option_value v{};
    if (!option_read(*row, text, &v)) {
        std::fprintf(stderr, "tessera: %s '%s': %s\n", a, text, row->message);
        return -1;
    }
    // Reached only with an accepted value, so a refused option leaves `render` as it was.
    row->set(v);
    return 1;
}

bool render_check_options()
{
    render_options &r = render;
    // A plan is settled entirely in this block; the output, extension and encoder checks further
    // down do not apply to it.
    if (r.plan > 0) {
        if (!r.profile_from.empty()) {
            std::string why;
            if (!r.balance) {
                std::fprintf(stderr, "tessera: --profile-from goes with --balance\n");
                return false;
            }
            std::ifstream in(r.profile_from, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            // This catches a file that could not be opened. An empty file sets the failure on
            // `text` instead, and is left for profile_csv_read to judge.
            if (!in) {
                std::fprintf(stderr, "tessera: --profile-from '%s': cannot be read\n", r.profile_from.c_str());
                return false;
            }
            if (!profile_csv_read(text.str(), r.profile_from, &render_profile, &why)) {
                std::fprintf(stderr, "tessera: --profile-from %s\n", why.c_str());
                return false;
            }
        }
        // A plan is worked out for a render with the same frames and size.
        if (r.active) {
            std::fprintf(stderr, "tessera: --plan prints a plan and renders nothing; leave out --render\n");
            return false;
        }
        if (r.audio_only) {
            std::fprintf(stderr, "tessera: --plan is for the pictures; --audio-only renders need no warm-up\n");
            return false;
        }
        // Set only after the test for --render above, which relies on the flag still being clear.
        // A second call with the same plan would therefore be refused.
        r.active = true;
        return true;
    }
    if (r.balance) {
        std::fprintf(stderr, "tessera: --balance goes with --plan\n");
        return false;
    }
    if (!r.profile_from.empty()) {
        std::fprintf(stderr, "tessera: --profile-from goes with --plan and --balance\n");
        return false;
    }
    if (!r.active) {
        // Stray options are noticed by a value that differs from the starting one, so a changed
        // default in render_options must be changed here too.
        if (r.fps > 0 || r.width > 0 || r.last >= 0 || r.quality >= 0 || !r.audio || r.audio_only || r.quiet ||
            r.codec != "h264" || r.preset != "veryfast") {
            std::fprintf(stderr, "tessera: --fps, --size, --frames, --codec, --quality, --preset, --audio, "
                                 "--audio-only and --quiet go with --render\n");
            return false;
        }
        return true;
    }
    const size_t slash = r.output.rfind('/');
    // For "/out.mp4" the part before the slash is empty, so the root is named explicitly.
    const std::string dir = slash == 0 ? "/" : r.output.substr(0, slash);
    struct stat st;
    // Creating a file takes both write and search permission on its directory. Nothing is opened
    // here, so an existing output file is not touched yet.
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
    // The codec is not looked at for sound alone: --codec ffv1 with --audio-only and a .wav file
    // passes.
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
    // Without --size both are zero and pass; render_prepare tests the production's own window size
    // instead.
    if (r.width % 2 || r.height % 2) {
        if (r.codec == "h264" && !r.audio_only) {
            std::fprintf(stderr, "tessera: --size %dx%d: h264 needs an even width and height\n", r.width, r.height);
            return false;
        }
    }
    const std::string encoder = program_find(encoder_path());
    if (encoder.empty()) {
        std::fprintf(stderr, "tessera: ffmpeg is needed to render a video and was not found ('%s'); install the "
                             "ffmpeg package\n",
                     encoder_path().c_str());
        return false;
    }
    return true;
}

// Must run after render_check_options and before the window is opened, because it decides the
// window's size and mode.
bool render_prepare()
{
    demo_state_t &d = demo_state;
    active_output = new render_output;
    // Registered before the steps that can fail, so leaving through exit after one of them still
    // cleans up.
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
    // The count depends on the frame rate, so --fps has to be applied first.
    const long frames = production_frames(d.record_fps);
    if (render.last < 0)
        render.last = frames;
    // With 3000 frames, 2900:3000 passes, while 3000:3100 and 2900:3001 are refused. A production
    // without frames fails even from frame 0.
    if (render.first >= frames || render.last > frames) {
        std::fprintf(stderr, "tessera: --frames %ld:%ld lies outside the production's frames 0:%ld\n", render.first,
                     render.last, frames);
        return false;
    }
    // This is the end frame, not the number rendered: 100:250 stores 250.
    active_output->total = render.last;
    sound_offline = true;
    const char *display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as none. The display is started with the final frame size, so this
    // follows the size settings.
    if ((!display || !*display) && !start_display(d.gl_width, d.gl_height))
        return false;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // If an encoder exits early, writing to its pipe now returns an error instead of ending the
    // program.
    signal(SIGPIPE, SIG_IGN);
    // A plan starts no encoder.
    return render.plan > 0 || encoders_start();
}

bool render_check_video()
{
    const int w = demo_state.gl_width, h = demo_state.gl_height;
    const SDL_Surface *surface = SDL_GetVideoSurface();
    // Zeros make the size test fail if the query writes nothing.
    GLint dims[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    // The surface must match exactly, since the window obtained can differ from the one asked for.
    if (!surface || surface->w != w || surface->h != h || w > dims[0] || h > dims[1]) {
        std::fprintf(stderr, "tessera: a %dx%d frame cannot be served: the GL draws at most %dx%d here\n", w, h,
                     dims[0], dims[1]);
        return false;
    }
    return true;
}
