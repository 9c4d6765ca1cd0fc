// The real binary as a subprocess: options, the data directory, the fatal
// path and debug-mode continuation.
#include "kernel_fixture.h"
#include "process.h"

#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Help and version go to standard output with status 0, while an unknown option is reported on
// standard error with status 2. A change to the help text fails here until the README is changed
// with it.
TEST(startup, options)
{
    run_result help = run({TESSERA_BINARY, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.out, "Usage: tessera [options] [data_dir]"));
    // The README shows the same text, indented as a block.
    std::string indented;
    for (size_t at = 0, end; at < help.out.size(); at = end + 1) {
        end = help.out.find('\n', at);
        const std::string line = help.out.substr(at, end - at);
        // Empty lines get no indent, so the README has to keep them free of trailing spaces for
        // the block to match.
        indented += (line.empty() ? "" : "    " + line) + "\n";
    }
    EXPECT_TRUE(contains(slurp(TESSERA_SOURCE_DIR "/README.md"), indented)) << "README.md lacks:\n" << indented;
    run_result version = run({TESSERA_BINARY, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(contains(version.out, "tessera " TESSERA_VERSION));
    run_result bad = run({TESSERA_BINARY, "--frobnicate"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(contains(bad.err, "unknown option '--frobnicate'"));
}

// A script error outside debug mode ends the run before the engine starts. The file is named
// './a.kvx' because paths are given relative to the data directory, and any .kvx name is picked
// up, not just main.kvx.
TEST(startup, a_script_error_is_fatal_with_status_one)
{
    std::string dir = temp_dir();
    write_file(dir + "/a.kvx", "[nosuchtype]\nstart 0\n");
    run_result r = run({TESSERA_BINARY, "--batch", dir});
    EXPECT_EQ(r.status, 1);
    // The whole error output is compared, so one extra line fails the test. With --batch the fatal
    // message is printed as the second line, in place of a dialog.
    EXPECT_EQ(r.err, "Error: Unknown section type (file './a.kvx', line 1)\n"
                     "DKERNEL ERROR: Unknown section type (file './a.kvx', line 1)\n");
    EXPECT_FALSE(contains(r.out, "Engine inited"));
}

TEST(startup, without_batch_the_error_waits_in_a_dialog)
{
    // The dialog stays until Return is pressed in it; then the program ends.
    std::string dir = temp_dir();
    write_file(dir + "/a.kvx", "[nosuchtype]\n");
    run_result r = run_with_keys({TESSERA_BINARY, dir}, "DKERNEL ERROR", {"sleep 0.5", "key --window %w Return"}, 30,
                                 "");
    EXPECT_EQ(r.status, 1);
    // Unlike the batch run above, only the first line is printed, since the fatal message is shown
    // in the dialog.
    EXPECT_EQ(r.err, "Error: Unknown section type (file './a.kvx', line 1)\n");
}

TEST(startup, debug_mode_reports_and_goes_on)
{
    std::string dir = production("debug 1\ndemo_name startup debug\nsound 0\n[nosuchtype]\nstart 0\n"
                                 "[loading]\nstart 0\nend 1\n");
    run_result r = run_with_keys({TESSERA_BINARY, "--batch", dir}, "startup debug", {"key --window %w Escape"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.err, "Error: Unknown section type (file './main.kvx', line 4)\n"));
    std::vector<std::string> traces = {
        "Trace: Scripts loaded\n",
        "Trace: Tessera: Scripts Loaded\n",
        "Trace: Tessera: Running in standalone mode\n",
        "Trace: Tessera: Config Dialog executed\n",
        "loading: start\n",
        "loading: 40 sections to be preloaded\n",
        "loading: 1 sections to be loaded\n",
        "Trace: Tessera: Engine inited successfully\n",
        "main demo loop!\n",
        "Trace: Tessera: Main loop ended successfully\n",
        "Trace: Network closed.\n",
        "Trace: Tessera: Engine closed\n",
    };
    // Each search starts where the last trace was found, which checks the order as well as the
    // presence. A missing trace leaves the position as it was, so the ones after it are still
    // tested and one gap gives one failure.
    size_t at = 0;
    for (const std::string &t : traces) {
        size_t found = r.out.find(t, at);
        EXPECT_NE(found, std::string::npos) << t;
        if (found != std::string::npos)
            at = found;
    }
}

TEST(startup, load_errors_name_the_file_and_line_they_come_from)
{
    // Each error's own text stays as it is; the line before it says where.
    struct row {
        const char *section;   // its header is on the line given below
        int line;
        const char *where, *message;
    } rows[] = {
        {"[camera]\nspline data/wide.spl\n", 5, "In 'data/wide.spl', line 2 (from './main.kvx', line 5):",
         "Script parser: too many floats in vector '1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17"},
        {"[sound]\nsA data/garbage.ogg\n", 9, "In 'data/garbage.ogg' (from './main.kvx', line 9):",
         "sound (0, 0.000000 -> 1.000000): FMod: Unknown file format"},
        {"[sound]\nsA data/cut.wav\n", 13, "In 'data/cut.wav' (from './main.kvx', line 13):",
         "sound (0, 0.000000 -> 1.000000): FMod: Unknown file format"},
        {"[sound]\nsA data/empty.wav\n", 17, "In 'data/empty.wav' (from './main.kvx', line 17):",
         "sound (0, 0.000000 -> 1.000000): FMod: Unknown file format"},
        {"[glslshaderbind]\nsA data/a.vert\nsB data/a.frag\nsC float\n", 21, "In './main.kvx', line 21:",
         "GLSL: UNIFORM variable [] not found in shaders! Check shaders: Vert [data/a.vert] and Frag [data/a.frag]"},
        {"[image]\n", 27, "In './main.kvx', line 27:", "image (0, 0.000000 -> 1.000000): image: 1 string needed"},
    };
    std::string script = "sound 1\ndebug 1\ndemo_end 0\ndemo_name places\n";
    for (const row &r : rows)
        script += std::string(r.section) + "start 0\nend 1\n";
    std::string dir = production(script + LOADING_SECTION);
    write_file(dir + "/data/wide.spl", "1 2\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n");
    write_file(dir + "/data/garbage.ogg", std::string(4000, '\x5a'));
    // The file stops after 16 bytes, just where the format fields would begin. The explicit length
    // keeps the zero bytes inside the text from ending it early.
    write_file(dir + "/data/cut.wav", std::string("RIFF\x24\x08\0\0WAVEfmt ", 16));
    write_file(dir + "/data/empty.wav", "");
    write_file(dir + "/data/a.vert", "void main() { gl_Position = ftransform(); }\n");
    // This shader has no uniforms, and the script's sC line gives a type without a name, hence the
    // empty brackets in the expected message.
    write_file(dir + "/data/a.frag", "void main() { gl_FragColor = vec4(1.0); }\n");
    run_result r = run_with_keys({TESSERA_BINARY, "--batch", dir}, "places", {"key --window %w Escape"});
    EXPECT_EQ(r.status, 0);
    for (const row &w : rows) {
        SCOPED_TRACE(w.section);
        // Joining both parts with a single line break requires the place to stand directly before
        // its error. That also tells the three sound rows apart, whose error texts are identical.
        EXPECT_TRUE(contains(r.err, std::string(w.where) + "\nError: " + w.message)) << r.err;
    }
}

TEST(startup, settings_from_the_command_line_come_after_the_scripts)
{
    // A production that would play for ever in a window, recorded for 0.2 s
    // from the command line; settings are checked as in a script.
    std::string dir = production("sound 0\ndemo_end 0\nrecord 0\n" LOADING_SECTION);
    // Recorded frames are written to this directory, so it is made before the run.
    fs::create_directory(dir + "/video");
    run_result r = run({TESSERA_BINARY, "--batch", "--set", "record=1", "--set", "demo_end=0.2", dir});
    EXPECT_EQ(r.status, 0) << r.err;
    // At 25 frames a second frame 5 falls at 0.2 s, the end set on the command line, and frame 7
    // at 0.28 s. Frame 6 is left open, so the test does not depend on how the last step is
    // rounded.
    EXPECT_TRUE(fs::exists(dir + "/video/00000005.tga"));
    EXPECT_FALSE(fs::exists(dir + "/video/00000007.tga"));

    // The value is beyond the allowed range and also too large for a 32-bit integer, so it must
    // not wrap round into a valid width. A bad value gives status 1 like a script error, with
    // '--set' in the place of the file name.
    r = run({TESSERA_BINARY, "--batch", "--set", "gl_width=99999999999", dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Error: Invalid value for 'gl_width' (allowed 1 to 16384) (file '--set', line 1)"))
        << r.err;
    // These are refused as options, with status 2: no equals sign, no name, and a line break that
    // would otherwise let a value carry a further script line.
    for (const char *bad : {"debug", "=1", "debug=1\n[image]"}) {
        r = run({TESSERA_BINARY, "--set", bad, dir});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_TRUE(contains(r.err, "--set takes NAME=VALUE")) << r.err;
    }
    // The live picture goes to a descriptor that is open.
    for (const char *bad : {"9999", "three", "-1", ""}) {
        r = run({TESSERA_BINARY, "--preview-fd", bad, dir});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_TRUE(contains(r.err, "--preview-fd takes an open file descriptor, not '" + std::string(bad) + "'"))
            << r.err;
    }

    // Debug mode from the command line watches the files, unless told not to.
    for (const bool watch : {true, false}) {
        // The window's name is set from the command line as well, and it is the name the keys are
        // sent to, so the run can end only if that setting took effect.
        std::vector<std::string> args = {TESSERA_BINARY, "--batch", "--set", "debug=1", "--set", "demo_name=settings"};
        if (!watch)
            args.push_back("--no-watch");
        args.push_back(dir);
        r = run_with_keys(args, "settings", {"key --window %w Escape"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "main demo loop!"));
        // Comparing with the flag covers both directions: the watch line must appear by default
        // and must be absent with --no-watch.
        EXPECT_EQ(contains(r.out, "watch: watching"), watch) << r.out;
    }
}

TEST(startup, playback_starts_at_a_marker_or_a_time_and_debug_keys_jump_between_markers)
{
    // Recorded at 25 frames a second until 1 s: started at 0.6 s, 10 frames.
    std::string dir = recording("", 1.0f);
    // The markers are out of time order on purpose: the messages below list intro before the drop,
    // so they have to be sorted by time and not by their place in the file.
    write_file(dir + "/tempo.txt", "bpm 120\nmarker 0.6 the drop\nmarker 0.2 intro\n");
    // Counts the recorded frames and then empties the directory, so that each run is counted
    // alone. Call it once after a run; a second call returns 0.
    auto frames = [&] {
        int n = 0;
        for (const auto &f : fs::directory_iterator(dir + "/video"))
            n += f.path().extension() == ".tga";
        fs::remove_all(dir + "/video");
        fs::create_directory(dir + "/video");
        return n;
    };
    // The expected count is the time left until 1 s at 25 frames a second: from 0.2 s, 0.8 * 25 =
    // 20. A null start leaves the option out. One frame either way is allowed for rounding at the
    // ends.
    const struct {
        const char *start;
        int frames;
    } starts[] = {{nullptr, 25}, {"the drop", 10}, {"intro", 20}, {"0.8", 5}};
    for (const auto &c : starts) {
        std::vector<std::string> args = {TESSERA_BINARY, "--batch"};
        if (c.start)
            args.insert(args.end(), {"--start", c.start});
        args.push_back(dir);
        run_result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NEAR(frames(), c.frames, 1) << (c.start ? c.start : "from the start");
    }
    // What cannot be a start ends before a window opens, saying why.
    const struct {
        const char *start, *tempo, *message;
    } bad[] = {
        {"chorus", nullptr, "--start chorus: no marker 'chorus' in tempo.txt (markers: intro, the drop)"},
        {"5", nullptr, "--start 5: 5 s is outside the part played (demo_start 0 to demo_end 1)"},
        {"-1", nullptr, "--start -1: a time of 0 seconds or later, not '-1'"},
        {"intro", "bpm -120\nmarker 0.2 intro\n", "--start intro: tempo.txt:1: the BPM must be a number above 0"},
    };
    for (const auto &c : bad) {
        if (c.tempo)
            write_file(dir + "/tempo.txt", c.tempo);
        run_result r = run({TESSERA_BINARY, "--batch", "--start", c.start, dir});
        EXPECT_EQ(r.status, 2) << c.start;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        // No frame may be recorded after a refused start.
        EXPECT_EQ(frames(), 0);
    }
    // Without the file a marker name cannot be looked up, and the message says so instead of
    // calling the marker unknown.
    fs::remove(dir + "/tempo.txt");
    run_result r = run({TESSERA_BINARY, "--batch", "--start", "intro", dir});
    EXPECT_TRUE(contains(r.err, "--start intro: no tempo.txt in the data directory")) << r.err;
    run_result render_too = run({TESSERA_BINARY, "--render", dir + "/x.mp4", "--start", "1", dir});
    EXPECT_EQ(render_too.status, 2);

    // In debug mode, paused, ] and [ go to the next and the previous marker.
    std::string played = production("sound 0\ndemo_end 0\ndebug 1\ndemo_name markers\n" LOADING_SECTION);
    write_file(played + "/tempo.txt", "marker 20 the drop\nmarker 10 intro\n");
    // Pausing first keeps the time exactly on a marker between keys. The three ] presses go to 10
    // s, to 20 s and then find nothing further, and [ goes back from 20 s to 10 s, where Return
    // prints the time.
    r = run_with_keys({TESSERA_BINARY, "--batch", "--no-watch", played}, "markers",
                      {"key --window %w space", "key --window %w bracketright", "key --window %w bracketright",
                       "key --window %w bracketright", "key --window %w bracketleft", "key --window %w Return",
                       "key --window %w Escape"});
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t intro = r.out.find("marker 'intro' at 10.000 s"), drop = r.out.find("marker 'the drop' at 20.000 s");
    ASSERT_NE(intro, std::string::npos) << r.out;
    ASSERT_NE(drop, std::string::npos) << r.out;
    EXPECT_LT(intro, drop);
    // The search starts at the jump to 20 s, so it finds the second visit to intro, made by [, and
    // not the first.
    EXPECT_NE(r.out.find("marker 'intro' at 10.000 s", drop), std::string::npos) << r.out;
    EXPECT_TRUE(contains(r.out, "10.000000\n")) << r.out;   // Return: the time, on the marker
    EXPECT_TRUE(contains(r.err, "markers: none after 20.000 s")) << r.err;
}

TEST(startup, without_an_argument_the_program_directory_is_used)
{
    std::string prog_dir = temp_dir(), other = temp_dir();
    // The binary is reached through a link in a fresh directory, so the scripts have to be looked
    // for beside the path it was started by and not where the link points.
    ASSERT_EQ(symlink(TESSERA_BINARY, (prog_dir + "/tessera").c_str()), 0);
    write_file(prog_dir + "/beside.kvx", "[besidetype]\n");
    write_file(other + "/here.kvx", "[heretype]\n");
    // The second argument is the working directory. It holds a script of its own with a different
    // bad section type, so the error shows which of the two directories was read.
    run_result r = run({prog_dir + "/tessera", "--batch"}, other);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Error: Unknown section type (file './beside.kvx', line 1)"));
}

// A script lies in the working directory as bait: if the failed change of directory were ignored,
// its unknown section would be reported in place of the expected error.
TEST(startup, a_data_directory_that_cannot_be_entered_ends_start_up)
{
    // Whatever lies under the current directory is not played instead.
    std::string cwd = temp_dir();
    write_file(cwd + "/here.kvx", "[heretype]\n");
    run_result r = run({TESSERA_BINARY, "--batch", cwd + "/does-not-exist"}, cwd);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Error: Cannot enter the data directory '" + cwd +
                                    "/does-not-exist': No such file or directory"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "here.kvx")) << r.err;
}

// Debug mode goes on after script errors, but there is nothing to go on with when no window opens,
// so this must end with status 1 before loading starts.
TEST(startup, a_window_that_cannot_be_opened_ends_start_up_in_debug_mode_too)
{
    std::string dir = production("debug 1\nsound 0\n" LOADING_SECTION);
    const char *display = std::getenv("DISPLAY");
    // The value is copied because the pointer from getenv may no longer be valid once setenv
    // changes the variable. Afterwards the pointer is used only to tell whether the variable was
    // set at all.
    const std::string saved = display ? display : "";
    // No X server answers there, and no video driver is named: the engine
    // must not fall back to a text console that writes over the terminal.
    setenv("DISPLAY", ":987", 1);
    const char *driver = std::getenv("SDL_VIDEODRIVER");
    const std::string saved_driver = driver ? driver : "";
    unsetenv("SDL_VIDEODRIVER");
    run_result r = run({TESSERA_BINARY, "--batch", dir});
    // Both variables are put back right after the run and before the checks, since later tests in
    // this process start their windows with the same environment. A variable that was not set
    // before ends up unset again.
    if (driver)
        setenv("SDL_VIDEODRIVER", saved_driver.c_str(), 1);
    if (display)
        setenv("DISPLAY", saved.c_str(), 1);
    else
        unsetenv("DISPLAY");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Error: Video initialization failed: cannot open the X display ':987' (DISPLAY)\n"))
        << r.err;
    EXPECT_FALSE(contains(r.out, "loading: start")) << r.out;
    // An escape character in either stream would mean that something tried to drive the terminal.
    EXPECT_FALSE(contains(r.out + r.err, "\x1b")) << "escape sequences written";
}

TEST(startup, bench_score_after_playback)
{
    // With record 1 time advances by 0.04 s a frame whatever the machine's speed, so the score is
    // exact: 25 frames a second * 166.66667 = 4166.67. Frame 13 would fall at 0.52 s, past
    // demo_end, which leaves frames 0 to 12.
    std::string dir = production("bench 1\nsound 0\nrecord 1\ndemo_end 0.5\n" LOADING_SECTION);
    run_result r = run({TESSERA_BINARY, "--batch", dir});
    EXPECT_EQ(r.status, 0);
    // 13 frames over 0.52 s of recorded time, scaled by 166.66667.
    EXPECT_TRUE(contains(r.out, "Score: 4166.67\n")) << r.out;
}

// The script has one valid setting and nothing else, so the missing loading section is the only
// cause for the refusal. The other productions here bring that section themselves.
TEST(startup, a_production_without_a_loading_section_is_refused)
{
    std::string dir = production("sound 0\n");
    run_result r = run({TESSERA_BINARY, "--batch", dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Error: Loading section not found\n"));
}

} // namespace
