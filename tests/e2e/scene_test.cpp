// The 3D scene in recorded frames: a generated cube and plane under a camera
// section, drawn in layers of several render modes, lit by a light section;
// and the load messages of the scene's section types.
#include "kernel_fixture.h"
#include "formats/model_writer.h"
#include "picture.h"
#include "process.h"

#include <array>
#include <sstream>

namespace {

const char *const camera_key = "0 0 5 0 0 0 0 0 0 60 0.1 100\n";
const std::string camera_section = "[camera]\nstart 0\nend 10\nlayer 1\nparam 0\ncPath data/cam.spl\n";

// A cube (red on three sides, blue on the others; the front, +z, is red)
// and a glass plane facing the camera, both 1 unit across, 5 units away.
void write_models(const std::string &dir)
{
    gen_scene cube;
    cube.materials = {{"red", {1, 0.1f, 0.1f}, {0, 0, 0}, 0.2f, 0, "tex.tga"},
                      {"blue", {0.1f, 0.1f, 1}, {0, 0, 0}, 0.2f, 0, "tex.tga"}};
    cube.objects = {make_cube("cube", 0.5f, 0, 1)};
    write_file(dir + "/data/cube.3ds", write_3ds(cube));
    gen_scene plane;
    plane.materials = {{"glass", {0.8f, 0.9f, 1}, {0, 0, 0}, 0.2f, 0.5f, ""}};
    plane.objects = {make_plane("plane", 0.5f, 0)};
    write_file(dir + "/data/plane.3ds", write_3ds(plane));
    picture_write(dir + "/data/tex.tga", 8, 8, [](int, int) { return rgb{0, 255, 0}; });
    picture_write(dir + "/data/red.tga", 8, 8, [](int, int) { return rgb{255, 0, 0}; });
    write_file(dir + "/data/cam.spl", std::string(camera_key) + camera_key);
}

std::string object_section(const char *model, const char *layers, int layer = 5)
{
    return "[objectShader]\nstart 0\nend 10\nlayer " + std::to_string(layer) + "\nparam 0\nsDir data/\nsModel " + model +
           "\nsLayers " + layers + "\nsPositions default\nsP1 tx=0;ty=0;tz=0;\nsP2 rx=0;ry=0;rz=0;\nsP3 sx=1;sy=1;sz=1;\n"
           "sA1 tx=0;ty=0;tz=0;\nsA2 rx=0;ry=0;rz=0;\nsA3 sx=1;sy=1;sz=1;\n";
}

// Plays the script (a camera section is added) at 25 frames per second and
// returns the data directory with its frames.
std::string play(const std::string &script, const std::vector<std::pair<std::string, std::string>> &layer_files,
                 float end = 0.1f)
{
    std::string dir =
        recording(camera_section + script, end);
    write_models(dir);
    for (const auto &[name, text] : layer_files)
        write_file(dir + "/data/" + name, text);
    run_result r = run({TESSERA_BINARY, "--batch", dir});
    EXPECT_EQ(r.status, 0) << r.err;
    return dir;
}

long lit_pixels(const picture &p)
{
    long n = 0;
    for (int row = 0; row < p.height; row++)
        for (int x = 0; x < p.width; x++)
            n += p.lum(x, row) > 0;
    return n;
}

TEST(scene, render_modes_differ_as_they_should)
{
    std::string dir = play(object_section("cube.3ds", "data/color.lyr"), {{"color.lyr", "{\nmode color\ncolor 1 0 0 1\n}\n"}});
    picture color = recorded_frame(dir, 0);
    rgb c = color.at(320, 240);
    EXPECT_EQ(c.r, 255);
    EXPECT_EQ(c.g, 0);
    EXPECT_EQ(c.b, 0);
    const long filled = lit_pixels(color);
    EXPECT_GT(filled, 2000);

    dir = play(object_section("cube.3ds", "data/wire.lyr"), {{"wire.lyr", "{\nmode wireframe\ncolor 1 1 1 1\n}\n"}});
    const long wire = lit_pixels(recorded_frame(dir, 0));
    EXPECT_GT(wire, 100);
    EXPECT_LT(wire, filled / 3);

    // Lit: the front face takes its material's red from a white light.
    dir = play(object_section("cube.3ds", "data/lit.lyr"), {{"lit.lyr", "{\nmode shaded\ncolor 1 1 1 1\n}\n"}});
    c = recorded_frame(dir, 0).at(320, 240);
    EXPECT_GT(c.r, 200);
    EXPECT_LT(c.g, 80);

    // Textured with its materials' maps, loaded from the model's directory.
    dir = play(object_section("cube.3ds", "data/tex.lyr"), {{"tex.lyr", "{\nmode texture\n}\n"}});
    c = recorded_frame(dir, 0).at(320, 240);
    EXPECT_EQ(c.r, 0);
    EXPECT_GT(c.g, 200);
}

TEST(scene, transparent_faces_are_blended_last_and_only_by_the_lit_modes)
{
    const std::string background = "[background]\nstart 0\nend 10\nlayer 0\nsTexture data/red.tga\n";
    std::string dir = play(background + object_section("plane.3ds", "data/lit.lyr"),
                           {{"lit.lyr", "{\nmode shaded\ncolor 1 1 1 1\n}\n"}});
    rgb c = recorded_frame(dir, 0).at(320, 240);
    EXPECT_GT(c.r, 200);   // red behind, and the glass's own red
    EXPECT_GT(c.b, 80);    // half of the glass's blue
    EXPECT_LT(c.b, 180);
    dir = play(background + object_section("plane.3ds", "data/color.lyr"), {{"color.lyr", "{\nmode color\ncolor 0 0 1 1\n}\n"}});
    c = recorded_frame(dir, 0).at(320, 240);
    EXPECT_EQ(c.r, 255);   // only opaque faces: the plane has none
    EXPECT_EQ(c.b, 0);
}

TEST(scene, a_light_section_adds_its_light_until_it_ends)
{
    const std::string light = "[light]\nstart 0\nend 0.1\nlayer 2\nparam 1\ncColours data/green.spl\ncDir data/dir.spl\n";
    std::string dir = recording(camera_section + light + object_section("cube.3ds", "data/lit.lyr"), 0.3f);
    write_models(dir);
    write_file(dir + "/data/lit.lyr", "{\nmode shaded\ncolor 1 1 1 1\n}\n");
    write_file(dir + "/data/green.spl", "0 0 0 0 1 0 0 0 0\n0 0 0 0 1 0 0 0 0\n");
    write_file(dir + "/data/dir.spl", "0 0 1\n0 0 1\n");
    ASSERT_EQ(run({TESSERA_BINARY, "--batch", dir}).status, 0);
    // Light 1 adds its green (times the material's 0.1) to the red face; at
    // 0.2 s it has ended and is off again.
    const int lit = recorded_frame(dir, 0).at(320, 240).g, after = recorded_frame(dir, 5).at(320, 240).g;
    EXPECT_GE(lit - after, 20) << lit << " then " << after;
}

TEST(scene, load_messages)
{
    struct row {
        const char *section;
        const char *message;
    } rows[] = {
        {"[camera]\nlayer 1\n", "camera (1, 0.000000 -> 1.000000): 1 spline needed"},
        {"[camera]\nlayer 2\ncA data/cam.spl\n", "camera (2, 0.000000 -> 1.000000): 1 float needed"},
        {"[light]\nlayer 3\n", "light (3, 0.000000 -> 1.000000): 1 param needed"},
        {"[light]\nlayer 4\nparam 1\n", "light (4, 0.000000 -> 1.000000): 2 splines needed"},
        {"[light]\nlayer 5\nparam 8\ncA data/cam.spl\ncB data/cam.spl\n",
         "light (5, 0.000000 -> 1.000000): Invalid light index"},
        {"[objectMorph]\nlayer 6\nparam 1\n", "objectMorph (6, 0.000000 -> 1.000000): 2 params needed"},
        {"[objectMorph]\nlayer 7\nparam 1 1\nsA data/cube.3ds\n",
         "objectMorph (7, 0.000000 -> 1.000000): at least 2 strings needed"},
        {"[objectMorph]\nlayer 8\nparam 1 1\nsA data/no.3ds\nsB data/cube.3ds\n",
         "objectMorph (8, 0.000000 -> 1.000000): ObjectMorph: Error loading start object data/no.3ds"},
        {"[objectMorph]\nlayer 9\nparam 1 1\nsA data/cube.3ds\nsB data/no.3ds\n",
         "objectMorph (9, 0.000000 -> 1.000000): ObjectMorph: Error loading end object data/no.3ds"},
        {"[objectShader]\nlayer 10\nsA x\n", "objectShader (10, 0.000000 -> 1.000000): 1 param needed"},
        {"[objectShader]\nlayer 11\nparam 0\nsA x\n", "objectShader (11, 0.000000 -> 1.000000): 10 strings needed"},
        {"[objectShader]\nlayer 12\nparam 0\nsA data/\nsB no.3ds\nsC data/l.lyr\nsD default\nsE tx=0;\nsF x\nsG x\nsH x\n"
         "sI x\nsJ x\n",
         "objectShader (12, 0.000000 -> 1.000000): ObjectShader: Error loading object data/no.3ds for drawing"},
        {"[objectShader]\nlayer 13\nparam 0\nsA data/\nsB cube.3ds\nsC data/l.lyr\nsD Default\nsE tx=0;\nsF x\nsG x\n"
         "sH x\nsI x\nsJ x\n",
         "objectShader (13, 0.000000 -> 1.000000): ObjectShader: Error loading object Default for sources positioning"},
        {"[objectShader2]\nlayer 14\n", "objectShader2 (14, 0.000000 -> 1.000000): ObjectShader: 1 param needed"},
        {"[objectShader2]\nlayer 15\nparam 0\n", "objectShader2 (15, 0.000000 -> 1.000000): ObjectShader2: 9 strings needed"},
        {"[objectShader2]\nlayer 16\nparam 0\nsA data/\nsB no.3ds\nsC x\nsD x\nsE x\nsF x\nsG x\nsH x\nsI x\n",
         "objectShader2 (16, 0.000000 -> 1.000000): ObjectShader2: Error loading data/no.3ds"},
        {"[macroBox]\nlayer 17\nparam 1\n", "macroBox (17, 0.000000 -> 1.000000): macrobox: 6 params needed"},
        {"[macroBox]\nlayer 18\nparam 1 0 1 0 1 0\n", "macroBox (18, 0.000000 -> 1.000000): macrobox: 1 string needed"},
        {"[objectMorph]\nlayer 19\nparam 1 1\nsA data/cube.3ds\nsB data/cube.3ds\nsC data/none.lyr\n",
         "Error loading 'data/none.lyr'"},
    };
    std::string script = "sound 0\ndebug 1\ndemo_end 0\ndemo_name scenemsg\n";
    for (const row &r : rows)
        script += std::string(r.section) + "start 0\nend 1\n";
    std::string dir = production(script + LOADING_SECTION);
    write_models(dir);
    write_file(dir + "/data/l.lyr", "{\nmode color\n}\n");
    run_result res = run_with_keys({TESSERA_BINARY, "--batch", dir}, "scenemsg", {"key --window %w Escape"});
    EXPECT_EQ(res.status, 0) << res.err;
    for (const row &r : rows)
        EXPECT_TRUE(contains(res.err, std::string("Error: ") + r.message)) << r.message;
}

} // namespace

namespace {

// The "c" key's lines (held a moment: the camera reads the key's state once
// a frame): position, angles, target, fov, near, far and roll.
std::vector<std::array<float, 13>> camera_lines(const std::string &out)
{
    std::vector<std::array<float, 13>> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::array<float, 13> v{};
        char end = 0;
        if (std::sscanf(line.c_str(), "%f %f %f %f %f %f %f %f %f %f %f %f %f%c", &v[0], &v[1], &v[2], &v[3], &v[4],
                        &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12], &end) == 13)
            lines.push_back(v);
    }
    return lines;
}

} // namespace

TEST(scene, a_flown_camera_moves_with_the_keys_turns_with_the_mouse_and_prints_itself)
{
    std::string dir = production("sound 0\ndebug 1\ndemo_end 100\ngl_panoramic 0\ndemo_name flight\n"
                                 "[camera]\nstart 0\nend 100\nlayer 1\nparam 1\ncPath data/cam.spl\n" +
                                 object_section("cube.3ds", "data/flat.lyr") + LOADING_SECTION);
    write_models(dir);
    write_file(dir + "/data/flat.lyr", "{\nmode flat\ncolor 1 1 1 1\n}\n");
    run_result r = run_with_keys(
        {TESSERA_BINARY, "--batch", dir}, "flight",
        {// Where it starts.
         "keydown --window %w c", "sleep 0.2", "keyup --window %w c", "sleep 0.3",
         // Forward (h) for half a second, then the speed decays to rest.
         "keydown --window %w h", "sleep 0.5", "keyup --window %w h", "sleep 1.2", "keydown --window %w c", "sleep 0.2", "keyup --window %w c", "sleep 0.3",
         // While a digit is held neither keys nor c do anything.
         "keydown --window %w 1", "keydown --window %w m", "sleep 0.4", "keydown --window %w c", "sleep 0.2", "keyup --window %w c",
         "keyup --window %w m", "keyup --window %w 1", "sleep 0.3",
         // Dragged with the left button: turned about the vertical axis.
         "mousemove --window %w 100 200", "mousedown 1", "sleep 0.1", "mousemove --window %w 160 200", "sleep 0.1",
         "mousemove --window %w 220 200", "sleep 0.2", "mouseup 1", "sleep 0.2",
         // Field of view wider with u, then c again.
         "keydown --window %w u", "sleep 0.3", "keyup --window %w u", "keydown --window %w c", "sleep 0.2", "keyup --window %w c", "sleep 0.3",
         "key --window %w Escape"},
        60);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = camera_lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    const auto &start = lines[0], &flown = lines[1], &last = lines[2];
    // It starts at the origin looking at (0, 0, -100) with a 90 degree view.
    EXPECT_EQ(start[0], 0);
    EXPECT_EQ(start[2], 0);
    EXPECT_EQ(start[8], -100);
    EXPECT_EQ(start[9], 90);
    // Flown forward: down -Z, target along, not sideways.
    EXPECT_LT(flown[2], -0.5f);
    EXPECT_NEAR(flown[0], 0, 1e-3f);
    EXPECT_NEAR(flown[8] - flown[2], -100, 1e-2f);
    // The digit held kept m from strafing; the drag turned it; u widened the view.
    EXPECT_NEAR(last[0], flown[0], 1e-3f);
    EXPECT_NEAR(last[2], flown[2], 1e-3f);
    EXPECT_NE(last[4], flown[4]);
    EXPECT_GT(last[9], flown[9]);
}
