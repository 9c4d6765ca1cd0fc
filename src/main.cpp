// The tessera program: Linux options, then the engine's start-up sequence.
#include "core/demo.h"
#include "engine/engine.h"
#include "engine/mainloop.h"
#include "engine/loading.h"
#include "engine/markers.h"
#include "engine/profile.h"
#include "engine/timeline.h"
#include "engine/render.h"
#include "engine/reload.h"
#include "core/messages.h"
#include "core/script.h"
#include "platform/platform.h"
#include "gfx/preview.h"
#include "sound/sound.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

namespace {

// Configuration lines given with --set, read after the scripts.
std::string set_lines;
// Tested in main after all options are read, so --no-watch wins over --watch and debug mode
// wherever it stands on the command line.
bool watch_refused = false;
// -1 while no preview was asked for; otherwise a descriptor that was open when the option was
// read.
int preview_fd = -1;
const char *start_at = nullptr;   // --start: a marker's name or seconds

const char usage_text[] =
    "Usage: tessera [options] [data_dir]\n"
    "Plays the production whose \".kvx\" scripts are found under data_dir\n"
    "(default: the directory the program is in).\n"
    "\n"
    "  --batch     never wait for a person: message boxes go to standard error\n"
    "  --watch     reload scripts, pictures, models, shaders, splines and music\n"
    "              when they are saved (debug mode always does)\n"
    "  --no-watch  never reload saved files, not even in debug mode\n"
    "  --watch-assets  reload every saved file but the scripts (their changes come\n"
    "              through the slave protocol, as an editor sends them)\n"
    "  --set NAME=VALUE\n"
    "              set a configuration variable after the scripts, as a line\n"
    "              \"NAME VALUE\" of a script would (--set slave=1 --set debug=1)\n"
    "  --profile FILE\n"
    "              write the time every section's drawing takes, frame by frame,\n"
    "              as CSV (frame,time,id,type,cpu_ms,gpu_ms), and a summary of\n"
    "              the costliest sections at the end\n"
    "  --start NAME|SECONDS\n"
    "              start playback at the marker NAME of the production's\n"
    "              tempo.txt, or at SECONDS on the timeline\n"
    "  --preview-fd N\n"
    "              send a small JPEG picture of the frames shown to the open\n"
    "              file descriptor N (tessera-edit's live preview)\n"
    "  --help      show this text and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Rendering to a video file (needs ffmpeg; implies --batch):\n"
    "  --render OUT      play offline into OUT (.mp4, .mkv or .mov), soundtrack included\n"
    "  --fps N           frames per second (default: the production's record_fps)\n"
    "  --size WxH        frame size (default: the production's window)\n"
    "  --frames A:B      only frames A to B-1 (frame 0 is demo_start)\n"
    "  --codec C         h264 (default, with AAC) or ffv1 (lossless, with FLAC, .mkv)\n"
    "  --quality Q       h264 constant rate factor, 0 (best) to 51 (default 18)\n"
    "  --preset P        h264 speed, ultrafast to veryslow (default veryfast)\n"
    "  --audio none      no soundtrack\n"
    "  --audio-only      only the soundtrack (OUT .wav, .flac, .m4a, .aac or .mka)\n"
    "  --quiet           no progress bar\n"
    "  --progress-lines  the progress as a line every quarter second, for a program\n"
    "                    reading it (with the range of --frames)\n"
    "  --plan N          instead of rendering, print what N pieces of the frames (a\n"
    "                    farm's ranges) advance and draw before their first frame\n"
    "  --balance         with --plan: cut the pieces where they take alike, timed on\n"
    "                    a sample of frames\n"
    "  --profile-from F  with --balance: each frame's cost from the profile F that\n"
    "                    --profile wrote (of a render or of play)\n";

// Takes the Linux options out of the command line; what is left is what the
// engine has always read: the program path and the data directory.
// Returns -1 to go on, or the exit status.
int options_read(int argc, char **argv, std::vector<char *> &rest)
{
    // rest collects pointers into argv, not copies: the program path, at most one data directory,
    // then a closing null.
    rest.push_back(argv[0]);
    // Set by a bare "--", after which even a word starting with two dashes is taken as the data
    // directory. A word with a single dash is not treated as an option in either case.
    bool options_done = false;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (!options_done && a[0] == '-' && a[1] == '-') {
            if (std::strcmp(a, "--") == 0) {
                options_done = true;
            } else if (std::strcmp(a, "--batch") == 0) {
                platform_batch = true;
            } else if (std::strcmp(a, "--watch") == 0) {
                live_reload.requested = true;
            } else if (std::strcmp(a, "--watch-assets") == 0) {
                live_reload.requested = true;
                live_reload.assets_only = true;
            } else if (std::strcmp(a, "--no-watch") == 0) {
                watch_refused = true;
            } else if (std::strcmp(a, "--set") == 0) {
                // A missing value becomes an empty string, which fails the test for '=' below and
                // gets the same message as a malformed one.
                const char *value = i + 1 < argc ? argv[++i] : "";
                const char *equals = std::strchr(value, '=');
                // The name must not be empty, and a line break is refused because it would start a
                // second script line. An empty value is accepted.
                if (!equals || equals == value || std::strpbrk(value, "\n\r[;")) {
                    std::fprintf(stderr, "tessera: --set takes NAME=VALUE, not '%s'\n", value);
                    return 2;
                }
                // Only the first '=' separates: "a=b=c" becomes the line "a b=c". Repeated options
                // add lines in the order given.
                set_lines += std::string(value, (size_t)(equals - value)) + " " + (equals + 1) + "\n";
            } else if (std::strcmp(a, "--profile") == 0) {
                std::string why;
                // The tests run left to right, so i advances only when a file name that is not
                // empty follows. The file is opened right here; if the name was missing, why stays
                // empty and the message gives no reason.
                if (i + 1 >= argc || !argv[i + 1][0] || !profile_open(argv[++i], &why)) {
                    std::fprintf(stderr, "tessera: --profile takes a file to write%s%s\n", why.empty() ? "" : ": ",
                                 why.c_str());
                    return 2;
                }
            } else if (std::strcmp(a, "--start") == 0) {
                if (i + 1 >= argc || !argv[i + 1][0]) {
                    std::fprintf(stderr, "tessera: --start takes a marker's name or seconds\n");
                    return 2;
                }
                start_at = argv[++i];
            } else if (std::strcmp(a, "--preview-fd") == 0) {
                const char *value = i + 1 < argc ? argv[++i] : "";
                char *end = nullptr;
                const long fd = std::strtol(value, &end, 10);
                // Refuses an empty value, trailing characters such as "3x", negative numbers, and
                // a number that is not an open descriptor, for which fcntl fails.
                if (end == value || *end || fd < 0 || fcntl((int)fd, F_GETFD) < 0) {
                    std::fprintf(stderr, "tessera: --preview-fd takes an open file descriptor, not '%s'\n", value);
                    return 2;
                }
                preview_fd = (int)fd;
            } else if (std::strcmp(a, "--help") == 0) {
                // Ends the reading at once with status 0, so options further along are not looked
                // at.
                std::fputs(usage_text, stdout);
                return 0;
            } else if (std::strcmp(a, "--version") == 0) {
                std::printf("tessera %s\n", TESSERA_VERSION);
                return 0;
            } else if (int r = render_option(argc, argv, &i); r != 0) {
                // render_option gets the address of i so that it can step over an option's value.
                // Zero means the option is not one of its own and falls through to the
                // unknown-option message; a negative result ends with status 2, and a positive one
                // goes on to the next word.
                if (r < 0)
                    return 2;
            } else {
                std::fprintf(stderr, "tessera: unknown option '%s'\n%s", a, usage_text);
                return 2;
            }
        } else if (rest.size() < 2) {
            // A size below 2 means that only the program path is stored, so this word is the data
            // directory; a second one is refused below.
            rest.push_back(argv[i]);
        } else {
            std::fprintf(stderr, "tessera: only one data directory may be given\n%s", usage_text);
            return 2;
        }
    }
    // Ends the array with a null as argv itself does; main leaves it out of the count.
    rest.push_back(nullptr);
    if (!render_check_options())
        return 2;
    // A render implies --batch, so message boxes go to standard error and do not wait for an
    // answer.
    if (render.active)
        platform_batch = true;
    // Checked after the loop, so the two options are refused together in either order.
    if (render.active && start_at) {
        std::fprintf(stderr, "tessera: --start does not go with --render (--frames chooses what is rendered)\n");
        return 2;
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    // Static storage, so the pointer array handed to args_read does not vanish with main's own
    // frame.
    static std::vector<char *> args;
    // Runs before any engine call: --help, --version and a bad option leave with their status and
    // need no shutdown.
    int status = options_read(argc, argv, args);
    if (status >= 0)
        return status;

    engine_prepare();
    dkernel_trace("Tessera: Starting up...\n");
    // The count leaves out the closing null: "tessera --batch dir" arrives here as two arguments,
    // the program path and dir.
    args_read((int)args.size() - 1, args.data());
    dkernel_trace("Tessera: Got arguments\n");
    scripts_load();
    if (!set_lines.empty())
        script_parse(set_lines.c_str(), "--set");
    dkernel_trace("Tessera: Scripts Loaded\n");
    // Where playback starts, checked before a window opens: a marker of
    // the tempo file or seconds, inside the part of the timeline played.
    double start_time = -1;
    // Comes after the scripts and the --set lines, since either may change demo_start and
    // demo_end. Without --start, start_time stays at -1.
    if (start_at) {
        std::string why;
        if (!marker_start_time(start_at, &start_time, &why)) {
            std::fprintf(stderr, "tessera: --start %s: %s\n", start_at, why.c_str());
            return 2;
        }
        const demo_state_t &d = demo_state;
        // Both ends are allowed, and a demo_end of 0 sets no upper limit. With a part from 10 to
        // 60, starting at 60 passes while 5 and 70 are refused.
        if (start_time < d.demo_start || (d.demo_end > 0 && start_time > d.demo_end)) {
            std::fprintf(stderr, "tessera: --start %s: %g s is outside the part played (demo_start %g to demo_end %g)\n",
                         start_at, start_time, d.demo_start, d.demo_end);
            return 2;
        }
    }
    if (render.active) {
        // A refusal here returns before engine_init, so there is no engine to shut down yet.
        if (!render_prepare())
            return 2;
        // This hook and the loading-screen switch are set ahead of engine_init, so they are in
        // place when the engine starts.
        engine_video_check = render_check_video;
        loading_screen_drawn = false;
    }
    if (demo_state.slave)
        dkernel_trace("Tessera: Running in network slave mode\n");
    else
        dkernel_trace("Tessera: Running in standalone mode\n");
    dkernel_trace("Tessera: Config Dialog executed\n");
    // Recorded frames take their sound from the offline mixer, one frame's
    // worth after each frame, as a render does.
    if (demo_state.record)
        sound_offline = true;
    engine_init();
    dkernel_trace("Tessera: Engine inited successfully\n");

    if (render.active) {
        // A render takes the place of the main loop and supplies the exit status; live reload, the
        // preview and the start time belong to the other branch.
        status = render_run();
    } else {
        // Debug mode is read here, after the scripts and --set, so either of them can turn
        // watching on.
        if (!watch_refused && (live_reload.requested || demo_state.debug))
            reload_start();
        if (preview_fd >= 0)
            preview_start(preview_fd);
        // Zero is a valid start time, so the test is against the negative value that stands for no
        // --start.
        if (start_time >= 0) {
            // timeline_rebuild takes no argument, so the new time is stored before it is called.
            // Both come after engine_init and before the first pass of the main loop.
            demo_state.time = (float)start_time;
            timeline_rebuild();
        }
        main_loop();
        // Called whether or not a preview was started, and before the engine is shut down.
        preview_stop();
        status = 0;
    }
    dkernel_trace("Tessera: Main loop ended successfully\n");

    // Rendering and playing both end here, and the status is returned only after the shutdown.
    engine_shutdown();
    dkernel_trace("Tessera: Engine closed\n");
    return status;
}
