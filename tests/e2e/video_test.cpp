// The window, the main loop and frame capture, on the real binary under the
// test's X display: recorded frames, screenshots, keys and the overlays.
#include "kernel_fixture.h"
#include "picture.h"
#include "process.h"

#include <csignal>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr size_t TGA_640_480 = 18 + 640 * 480 * 3;

TEST(video, recording_writes_one_frame_per_step_until_the_end)
{
    std::string dir = production("sound 0\nrecord 1\nrecord_fps 25\ndemo_end 1\n" LOADING_SECTION);
    fs::create_directory(dir + "/video");
    run_result r = run({TESSERA_BINARY, "--batch", dir});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir + "/video")) {
        names.push_back(e.path().filename());
        EXPECT_EQ(fs::file_size(e.path()), TGA_640_480);
    }
    std::sort(names.begin(), names.end());
    // Time runs 0, 0.04, ... and the frame whose time passes 1 s is not drawn.
    ASSERT_GE(names.size(), 25u);
    ASSERT_LE(names.size(), 26u);
    for (size_t i = 0; i < names.size(); i++) {
        char want[32];
        std::snprintf(want, sizeof want, "%08zu.tga", i);
        EXPECT_EQ(names[i], want);
    }
}

TEST(video, compressed_frames_of_a_black_window)
{
    std::string dir = production("sound 0\nrecord 1\ncompress_tga 1\ndemo_end 0.05\n" LOADING_SECTION);
    fs::create_directory(dir + "/video");
    ASSERT_EQ(run({TESSERA_BINARY, "--batch", dir}).status, 0);
    std::string f = slurp(dir + "/video/00000000.tga");
    // 2418 runs of 127 black pixels and one of 114: a header byte and a pixel each.
    ASSERT_EQ(f.size(), 18u + 2419u * 4u);
    EXPECT_EQ(f[2], 10);
    EXPECT_EQ((unsigned char)f[18], 0xFE);
    EXPECT_EQ((unsigned char)f[18 + 2418 * 4], 0x80 | 113);
}

TEST(video, screenshots_take_the_next_free_name_and_show_the_overlay)
{
    std::string dir =
        production("sound 0\ndebug 1\ngl_panoramic 0\ndemo_end 0\ntiming 1\ndemo_name shots\n" LOADING_SECTION);
    write_file(dir + "/screen00.tga", "taken");
    run_result r = run_with_keys({TESSERA_BINARY, "--batch", dir}, "shots",
                                 {"key --window %w s", "sleep 0.3", "key --window %w s", "sleep 0.3",
                                  "key --window %w Escape"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir + "/screen00.tga"), "taken");
    picture a, b;
    ASSERT_TRUE(a.load(dir + "/screen01.tga"));
    ASSERT_TRUE(b.load(dir + "/screen02.tga"));
    EXPECT_FALSE(fs::exists(dir + "/screen03.tga"));
    // Five lines of 16-pixel glyphs from the top: lit pixels in the top 80
    // rows at the left, nothing below them.
    auto lit_in = [&](const picture &p, int top_row, int bottom_row) {
        int lit = 0;
        for (int row = top_row; row >= bottom_row; row--)
            for (int x = 0; x < 320; x++)
                lit += p.lum(x, row) > 0;
        return lit;
    };
    EXPECT_GT(lit_in(a, 479, 400), 200);
    EXPECT_EQ(lit_in(a, 399, 0), 0);
}

TEST(video, screenshots_asked_for_while_the_engine_is_busy_are_all_taken)
{
    // Two taps of "s" that wait in the queue together, as they do when the
    // machine is loaded: the second press must not be taken for the first
    // key held down.
    std::string dir = production("sound 0\ndebug 1\ndemo_end 0\ndemo_name busy\n" LOADING_SECTION);
    child_process engine = start_process({TESSERA_BINARY, "--batch", dir});
    ASSERT_GT(window_screenshot(dir, "busy", 0).width, 0);
    ASSERT_EQ(kill(engine.pid, SIGSTOP), 0);
    EXPECT_TRUE(window_key("busy", "s"));
    EXPECT_TRUE(window_key("busy", "s"));
    ASSERT_EQ(kill(engine.pid, SIGCONT), 0);
    picture second;
    for (int i = 0; i < 100 && !second.load(dir + "/screen02.tga"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GT(second.width, 0) << "the second tap was lost";
    EXPECT_TRUE(fs::exists(dir + "/screen01.tga"));
    EXPECT_EQ(finish_process(engine).status, 0);
}

TEST(video, debug_edge_lines_frame_the_band)
{
    std::string dir = production("sound 0\ndebug 1\ndemo_end 0\ndemo_name band\n" LOADING_SECTION);
    run_result r = run_with_keys({TESSERA_BINARY, "--batch", dir}, "band",
                                 {"key --window %w s", "sleep 0.3", "key --window %w Escape"});
    ASSERT_EQ(r.status, 0) << r.err;
    picture p;
    ASSERT_TRUE(p.load(dir + "/screen00.tga"));
    EXPECT_TRUE(p.row_lit(59));
    EXPECT_TRUE(p.row_lit(420));
    EXPECT_TRUE(p.row_dark(58));
    EXPECT_TRUE(p.row_dark(60));
    EXPECT_TRUE(p.row_dark(419));
    EXPECT_TRUE(p.row_dark(421));
}

TEST(video, debug_mode_pauses_at_the_end_and_loops_when_asked)
{
    // Paused at demo_end: Return prints the time, which stays at the end.
    std::string dir = production("sound 0\ndebug 1\ndemo_end 0.2\ndemo_name pause\n" LOADING_SECTION);
    run_result r = run_with_keys({TESSERA_BINARY, "--batch", dir}, "pause",
                                 {"sleep 0.8", "key --window %w Return", "sleep 0.2", "key --window %w Escape"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\n0.200000\n")) << r.out;

    // Looping: the time starts again from demo_start instead of stopping.
    dir = production("sound 0\ndebug 1\nloop 1\ndemo_end 0.3\ndemo_name loops\n" LOADING_SECTION);
    r = run_with_keys({TESSERA_BINARY, "--batch", dir}, "loops",
                      {"sleep 1", "key --window %w Return", "sleep 0.2", "key --window %w Escape"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t at = r.out.rfind("main demo loop!");
    ASSERT_NE(at, std::string::npos);
    float printed = -1;
    ASSERT_EQ(std::sscanf(r.out.c_str() + r.out.find("\n", r.out.find("====", at + 10)) + 1, "%f", &printed), 1);
    EXPECT_GE(printed, 0.0f);
    EXPECT_LE(printed, 0.31f);
}

TEST(video, escape_ends_the_program)
{
    std::string dir = production("sound 0\ndebug 1\ndemo_end 0\ndemo_name quits\n" LOADING_SECTION);
    run_result r = run_with_keys({TESSERA_BINARY, "--batch", dir}, "quits", {"key --window %w Escape"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "Trace: Tessera: Main loop ended successfully"));
    EXPECT_FALSE(contains(r.err, "Error"));
}

TEST(video, a_missing_font_is_a_texture_error)
{
    std::string dir = production("sound 0\ndemo_end 0.1\n" LOADING_SECTION);
    fs::remove(dir + "/data/fonts/font.tga");
    run_result r = run({TESSERA_BINARY, "--batch", dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Error: Error loading 'data/fonts/font.tga': ")) << r.err;
}

} // namespace
