// Live reload in a running engine (--watch): files of its production are
// rewritten as editors save them, and its screenshots show the change, or
// the last good version with the error in a box at the bottom of the frame.
#include "kernel_fixture.h"
#include "picture.h"
#include "process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <thread>

namespace {

const char *const pass_vertex = "void main() { gl_TexCoord[0] = gl_MultiTexCoord0; gl_Position = ftransform(); }\n";

std::string fragment(const char *colour)
{
    return std::string("void main() { gl_FragColor = vec4(") + colour + "); }\n";
}

// How many times the engine has said `text` on its standard output.
int said(const child_process &engine, const std::string &text)
{
    const std::string out = slurp(engine.dir + "/out");
    int n = 0;
    for (size_t at = 0; (at = out.find(text, at)) != std::string::npos; at++)
        n++;
    return n;
}

// Waits (bounded) until the engine has said `text` `times` times.
bool wait_said(const child_process &engine, const std::string &text, int times = 1)
{
    for (int i = 0; i < 200; i++) {
        if (said(engine, text) >= times)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A picture over the window, tinted by a shader bound just for it.
const std::string script_text = "sound 0\ndemo_end 0\ndemo_name watched\ngl_panoramic 0\n" LOADING_SECTION
                                "[glslshaderbind]\nstart 0\nend 1000\nlayer 1\nsV data/pass.vert\nsF data/tint.frag\n"
                                "[background]\nid bg\nstart 0\nend 1000\nlayer 2\nsTexture data/pic.tga\n"
                                "[glslshaderunbind]\nstart 0\nend 1000\nlayer 3\n"
                                "[background]\nid top\nstart 0\nend 1000\nlayer 4\nblend ONE ONE\nsTexture data/pic.tga\n";

struct watch_fixture : testing::Test {
    std::string dir;
    child_process engine;
    int taken = 0;

    void SetUp() override
    {
        dir = production(script_text);
        picture_write(dir + "/data/pic.tga", 16, 16, [](int, int) { return rgb{0, 0, 160}; });
        write_file(dir + "/data/pass.vert", pass_vertex);
        write_file(dir + "/data/tint.frag", fragment("0.0, 0.6, 0.0, 1.0"));
        engine = start_process({TESSERA_BINARY, "--batch", "--watch", dir});
        ASSERT_TRUE(wait_out("watch: watching", 1)) << slurp(engine.dir + "/err");
    }
    void TearDown() override
    {
        run_result r = finish_process(engine);
        EXPECT_EQ(r.status, 0) << r.err;
    }

    int count_out(const std::string &text) { return said(engine, text); }
    bool wait_out(const std::string &text, int times) { return wait_said(engine, text, times); }
    // Replaces a file the way most editors save: a temporary file renamed
    // over it.
    void save_by_rename(const std::string &name, const std::string &content)
    {
        write_file(dir + "/" + name + ".new", content);
        ASSERT_EQ(std::rename((dir + "/" + name + ".new").c_str(), (dir + "/" + name).c_str()), 0);
    }
    picture screenshot() { return window_screenshot(dir, "watched", taken++); }
    // Whether the bottom rows hold the error box (dark red over the frame).
    static bool error_box(const picture &p)
    {
        const rgb c = p.at(p.width - 4, 3);
        return c.r > 40 && c.r > 2 * c.g && c.r > 2 * c.b;
    }
};

TEST_F(watch_fixture, a_saved_picture_shows_at_once_and_once)
{
    // The shader's green, and the blue picture added over it.
    picture before = screenshot();
    ASSERT_GT(before.width, 0);
    EXPECT_NEAR(before.at(320, 240).g, 153, 12);
    EXPECT_NEAR(before.at(320, 240).b, 160, 12);

    // Saved through a temporary file and a rename: one reload.
    picture_write(dir + "/red.tga", 16, 16, [](int, int) { return rgb{120, 0, 0}; });
    save_by_rename("data/pic.tga", slurp(dir + "/red.tga"));
    ASSERT_TRUE(wait_out("watch: reloaded data/pic.tga", 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(count_out("watch: reloaded data/pic.tga"), 1);
    picture after = screenshot();
    EXPECT_NEAR(after.at(320, 240).r, 120, 12);
    EXPECT_LT(after.at(320, 240).b, 12);
}

TEST_F(watch_fixture, a_broken_shader_keeps_the_last_good_one_and_says_why_until_fixed)
{
    save_by_rename("data/tint.frag", "void main() { gl_FragColor = vec4(1.0, 0.0, 0.0 1.0); }\n");
    for (int i = 0; i < 100 && !contains(slurp(engine.dir + "/err"), "watch: data/tint.frag"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(contains(slurp(engine.dir + "/err"), "watch: data/tint.frag: ")) << slurp(engine.dir + "/err");
    EXPECT_TRUE(contains(slurp(engine.dir + "/err"), "the last good version stays"));
    picture broken = screenshot();
    EXPECT_NEAR(broken.at(320, 240).g, 153, 12);   // the green shader still runs
    EXPECT_LT(broken.at(320, 240).r, 12);
    EXPECT_TRUE(error_box(broken));
    // Text in the box: some of its pixels are light.
    int light = 0;
    for (int row = 0; row < 40; row++)
        for (int x = 0; x < broken.width; x++)
            light += broken.lum(x, row) > 400;
    EXPECT_GT(light, 20);

    write_file(dir + "/data/tint.frag", fragment("0.6, 0.6, 0.0, 1.0"));   // truncated and rewritten
    ASSERT_TRUE(wait_out("watch: reloaded data/tint.frag", 1));
    picture fixed = screenshot();
    EXPECT_NEAR(fixed.at(320, 240).r, 153, 12);
    EXPECT_NEAR(fixed.at(320, 240).g, 153, 12);
    EXPECT_FALSE(error_box(fixed));
}

TEST_F(watch_fixture, an_edited_script_moves_the_timeline_and_a_broken_one_changes_nothing)
{
    // The top picture now starts at 500 s: it is gone from the frame.
    std::string text = script_text;
    const std::string top = "id top\nstart 0\nend 1000";
    text.replace(text.find(top), top.size(), "id top\nstart 500\nend 1000");
    save_by_rename("main.kvx", text);
    ASSERT_TRUE(wait_out("watch: reloaded main.kvx (1 of 5 sections)", 1)) << slurp(engine.dir + "/out");
    picture p = screenshot();
    EXPECT_LT(p.at(320, 240).b, 12);   // only the shader's green is left
    EXPECT_NEAR(p.at(320, 240).g, 153, 12);

    // A new script adds its section (the red picture over everything); its
    // deletion takes it away.
    picture_write(dir + "/data/red.tga", 16, 16, [](int, int) { return rgb{200, 0, 0}; });
    write_file(dir + "/extra.kvx", "[background]\nstart 0\nend 1000\nlayer 9\nsTexture data/red.tga\n");
    ASSERT_TRUE(wait_out("watch: reloaded extra.kvx (1 of 1 sections)", 1)) << slurp(engine.dir + "/out");
    EXPECT_GT(screenshot().at(320, 240).r, 180);
    std::remove((dir + "/extra.kvx").c_str());
    ASSERT_TRUE(wait_out("watch: extra.kvx removed with its 1 sections", 1)) << slurp(engine.dir + "/out");
    EXPECT_LT(screenshot().at(320, 240).r, 12);

    // Thousands of files at once, none of them used: nothing to reload,
    // and the engine draws on.
    std::filesystem::create_directory(dir + "/burst");
    for (int i = 0; i < 3000; i++)
        write_file(dir + "/burst/f" + std::to_string(i) + ".tga", "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_NEAR(screenshot().at(320, 240).g, 153, 12);

    // Binary bytes saved under the script's name: everything stays.
    save_by_rename("main.kvx", std::string("\x7f" "ELF\0\0\x01", 7));
    for (int i = 0; i < 100 && !contains(slurp(engine.dir + "/err"), "binary data in a script"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(contains(slurp(engine.dir + "/err"), "main.kvx:1: binary data in a script"));
    picture q = screenshot();
    EXPECT_LT(q.at(320, 240).b, 12);
    EXPECT_TRUE(error_box(q));
}

// The newest recorded frame that is complete, and its number (-1 when none).
int newest_frame(const std::string &dir, picture *frame)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir + "/video"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        if (frame->load(dir + "/video/" + *name))
            return std::stoi(name->substr(0, 8));
    return -1;
}

TEST(watch, a_picture_saved_while_frames_are_recorded_and_a_log_is_written_shows)
{
    // The engine writes a frame file every step, and something else keeps
    // writing a log beside the pictures: neither holds back the picture.
    std::string dir = production("sound 0\ndebug 1\nrecord 1\nrecord_fps 25\ndemo_end 0\ngl_width 64\ngl_height 48\n"
                                 "gl_panoramic 0\n" LOADING_SECTION
                                 "[background]\nid bg\nstart 0\nend 100000\nlayer 1\nsTexture data/pic.tga\n");
    std::filesystem::create_directory(dir + "/video");
    picture_write(dir + "/data/pic.tga", 8, 8, [](int, int) { return rgb{200, 0, 0}; });
    child_process engine = start_process({TESSERA_BINARY, "--batch", dir});
    ASSERT_TRUE(wait_said(engine, "watch: watching")) << slurp(engine.dir + "/err");
    picture frame;
    for (int i = 0; i < 200 && newest_frame(dir, &frame) < 5; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GT(frame.width, 0);
    EXPECT_GT(frame.at(32, 24).r, 180);

    std::atomic<bool> logging{true};
    std::thread log([&] {
        for (int i = 0; logging && i < 4000; i++) {
            write_file(dir + "/data/log.txt", "line " + std::to_string(i) + "\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Rewritten in place, not renamed.
    picture_write(dir + "/data/pic.tga", 8, 8, [](int, int) { return rgb{0, 200, 0}; });
    bool green = false;
    for (int i = 0; i < 200 && !green; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        green = newest_frame(dir, &frame) >= 0 && frame.at(32, 24).g > 180;
    }
    logging = false;
    log.join();
    EXPECT_TRUE(green) << "the saved picture never showed";
    EXPECT_EQ(said(engine, "watch: reloaded data/pic.tga"), 1);
    EXPECT_EQ(said(engine, "watch: reloaded video/"), 0);
    EXPECT_EQ(finish_process(engine).status, 0);
}

TEST(watch, links_that_lead_back_up_the_tree_are_watched_once)
{
    // Two links to the data directory itself, there from the start, and a
    // directory with a loop of its own moved in while the engine runs.
    std::string dir = production("sound 0\ndebug 1\ndemo_end 0\n" LOADING_SECTION
                                 "[background]\nid bg\nstart 0\nend 100000\nlayer 1\nsTexture data/pic.tga\n");
    picture_write(dir + "/data/pic.tga", 8, 8, [](int, int) { return rgb{200, 0, 0}; });
    std::filesystem::create_directory_symlink(".", dir + "/a");
    std::filesystem::create_directory_symlink(".", dir + "/b");
    child_process engine = start_process({TESSERA_BINARY, "--batch", dir});
    ASSERT_TRUE(wait_said(engine, "main demo loop!")) << slurp(engine.dir + "/err");
    ASSERT_TRUE(wait_said(engine, "watch: watching 3 directories")) << slurp(engine.dir + "/out");

    const std::string outside = temp_dir() + "/later";
    std::filesystem::create_directories(outside + "/inner");
    std::filesystem::create_directory_symlink("..", outside + "/inner/up");
    std::filesystem::create_directory_symlink(".", outside + "/self");
    std::filesystem::rename(outside, dir + "/later");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    picture_write(dir + "/data/pic.tga", 8, 8, [](int, int) { return rgb{0, 200, 0}; });
    EXPECT_TRUE(wait_said(engine, "watch: reloaded data/pic.tga")) << slurp(engine.dir + "/out");
    EXPECT_EQ(finish_process(engine).status, 0);
}

} // namespace
