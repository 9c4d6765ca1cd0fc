// Screen effects in recorded frames of tiny productions at 640 x 480 (no
// band): a known picture is drawn underneath, the effect above it, and the
// frames are compared with what the effect's arithmetic gives.
#include "kernel_fixture.h"
#include "formats/model_writer.h"
#include "picture.h"
#include "process.h"

#include <cmath>

namespace {

const char *const full_screen = "gl_panoramic 0\n";

std::string background(const char *picture, float start = 0, float end = 10, int layer = 1)
{
    return "[background]\nstart " + std::to_string(start) + "\nend " + std::to_string(end) + "\nlayer " +
           std::to_string(layer) + "\nsTexture data/" + picture + "\n";
}

// Records the sections for `end` seconds over the pictures every test uses:
// grey.tga (100, 150, 200), white.tga, edge.tga (white left half, black
// right half) and spot.tga (a white square in the middle of dark grey).
std::string play(const std::string &sections, float end = 0.1f, const std::string &config = "")
{
    std::string dir = recording(full_screen + config + sections, end);
    picture_write(dir + "/data/grey.tga", 64, 64, [](int, int) { return rgb{100, 150, 200}; });
    picture_write(dir + "/data/white.tga", 64, 64, [](int, int) { return rgb{255, 255, 255}; });
    picture_write(dir + "/data/edge.tga", 64, 64,
                  [](int x, int) { return x < 32 ? rgb{255, 255, 255} : rgb{0, 0, 0}; });
    picture_write(dir + "/data/spot.tga", 64, 64, [](int x, int y) {
        return x >= 28 && x < 36 && y >= 28 && y < 36 ? rgb{255, 255, 255} : rgb{60, 60, 60};
    });
    run_result r = run({TESSERA_BINARY, "--batch", dir});
    EXPECT_EQ(r.status, 0) << r.err;
    return dir;
}

void expect_colour(const picture &p, int x, int row, rgb want, int tolerance = 2)
{
    const rgb c = p.at(x, row);
    EXPECT_NEAR(c.r, want.r, tolerance) << "at " << x << ", " << row;
    EXPECT_NEAR(c.g, want.g, tolerance) << "at " << x << ", " << row;
    EXPECT_NEAR(c.b, want.b, tolerance) << "at " << x << ", " << row;
}

// Columns of a row whose brightness lies strictly between the two sides of
// an edge: the width of the ramp a blur makes of it.
int ramp_width(const picture &p, int row)
{
    int n = 0;
    for (int x = 0; x < p.width; x++) {
        const int l = p.lum(x, row);
        n += l > 30 && l < 735;
    }
    return n;
}

// The first column from the left whose brightness drops below half.
int edge_column(const picture &p, int row)
{
    for (int x = 0; x < p.width; x++)
        if (p.lum(x, row) < 383)
            return x;
    return -1;
}

} // namespace

TEST(effects, overlays_set_exact_colours)
{
    // The grey picture as the frame shows it (texture compression moves its
    // colour a little), and what each overlay makes of it.
    const rgb g = recorded_frame(play(background("grey.tga")), 0).at(320, 240);
    ASSERT_NEAR(g.r, 100, 8);
    struct row {
        const char *what;
        std::string sections;
        rgb want;
    } rows[] = {
        {"fader half red over grey", background("grey.tga") + "[efxFader]\nstart 0\nend 1\nlayer 5\n"
                                                              "param 1 0 0 0.5 1 0 0 0.5\n",
         {(255 + g.r) / 2, g.g / 2, g.b / 2}},
        {"inverse", background("grey.tga") + "[efxInverse]\nstart 0\nend 1\nlayer 5\n",
         {255 - g.r, 255 - g.g, 255 - g.b}},
        {"accum twice, added", background("grey.tga") + "[efxAccum]\nstart 0\nend 1\nlayer 5\nblend ONE ONE\n"
                                                       "param 2 1 1\n",
         {255, 255, 255}},
        {"accum without blending leaves the frame", background("grey.tga") + "[efxAccum]\nstart 0\nend 1\nlayer 5\n"
                                                                           "param 3 1 1\n",
         g},
        {"radial blur of no steps draws nothing", background("grey.tga") + "[efxRadialBlur]\nstart 0\nend 1\nlayer 5\n"
                                                                         "param 0 0 1 1 0.2 0.2 0.5 0.5 0.5 0.5\n",
         g},
        {"black and white: the red channel as grey, over the picture",
         background("grey.tga") + "[efxBlackWhite]\nstart 0\nend 1\nlayer 5\nparam 1 1\n", {g.r, g.r, g.r}},
        // The colour stays for what is drawn after it: a render buffer drawn
        // back (its texture modulates) comes out green.
        {"colour for the sections after it",
         background("white.tga") + "[saveBuffer]\nstart 0\nend 1\nlayer 2\nparam 0 1 0\n"
                                   "[efxColor]\nstart 0\nend 1\nlayer 3\nparam 0 1 0\n"
                                   "[renderBuffer]\nstart 0\nend 1\nlayer 4\nparam 0 0 0 1\n",
         {0, 255, 0}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string dir = play(r.sections);
        expect_colour(recorded_frame(dir, 0), 320, 240, r.want);
    }
}

TEST(effects, blurs_turn_an_edge_into_a_ramp)
{
    std::string plain = play(background("edge.tga"));
    const int own = ramp_width(recorded_frame(plain, 0), 240);   // the picture's own filtering
    EXPECT_LE(own, 16);

    std::string blurred = play(background("edge.tga") + "[efxBoxBlur]\nstart 0\nend 1\nlayer 5\nparam 8\n");
    const int box = ramp_width(recorded_frame(blurred, 0), 240);
    EXPECT_GE(box, own + 10);
    EXPECT_LE(box, own + 40);

    // The same radius from a spline when there is no param.
    std::string dir = recording(std::string(full_screen) + background("edge.tga") +
                                    "[efxBoxBlur]\nstart 0\nend 1\nlayer 5\ncR data/r.spl\n",
                                0.1f);
    picture_write(dir + "/data/edge.tga", 64, 64, [](int x, int) { return x < 32 ? rgb{255, 255, 255} : rgb{0, 0, 0}; });
    write_file(dir + "/data/r.spl", "8\n8\n");
    ASSERT_EQ(run({TESSERA_BINARY, "--batch", dir}).status, 0);
    EXPECT_EQ(ramp_width(recorded_frame(dir, 0), 240), box);

    // A zoom towards the centre smears the edge outwards only on the dark side.
    std::string zoomed = play(background("edge.tga") + "[efxRadialBlur]\nstart 0\nend 1\nlayer 5\n"
                                                       "blend SRC_ALPHA ONE_MINUS_SRC_ALPHA\n"
                                                       "param 8 0 0.5 0.5 0.2 0.2 0.5 0.5 0.5 0.5\n");
    const picture z = recorded_frame(zoomed, 0);
    EXPECT_GE(ramp_width(z, 240), own + 10);
    EXPECT_GT(z.lum(330, 240), 30);
    EXPECT_GT(z.lum(100, 240), 700);
}

TEST(effects, glow_spreads_only_bright_pixels)
{
    const std::string glows[] = {
        "[efxGlow]\nstart 0\nend 1\nlayer 5\nparam 0.5 0.5 0.5 4 8\n",
        "[efxRadialGlow]\nstart 0\nend 1\nlayer 5\nparam 0.5 0.5 0.5 4 6 0 1 1 0.1 0.1 0.5 0.5 0.5 0.5\n",
    };
    std::string plain = play(background("spot.tga"));
    const picture before = recorded_frame(plain, 0);
    // Just outside the white square (which spans 280..360 across) and far away.
    const int near_x = 370, far_x = 100;
    ASSERT_NEAR(before.at(near_x, 240).r, 60, 8);
    for (const std::string &glow : glows) {
        SCOPED_TRACE(glow);
        const picture after = recorded_frame(play(background("spot.tga") + glow), 0);
        EXPECT_GT(after.at(near_x, 240).r, before.at(near_x, 240).r + 10);
        EXPECT_NEAR(after.at(far_x, 240).r, before.at(far_x, 240).r, 2);
        EXPECT_GE(after.at(320, 240).r, 250);
    }
    // The bright pass alone, its threshold and count from a formula: what is
    // darker than the threshold goes, what is brighter stays bright.
    const picture passed = recorded_frame(
        play(background("spot.tga") +
             "[efxHighPassFilter]\nstart 0\nend 1\nlayer 5\nsA red=0.5;green=0.5;\nsB blue=0.5;accum=4;\n"),
        0);
    EXPECT_EQ(passed.at(far_x, 240).r, 0);
    EXPECT_EQ(passed.at(near_x, 240).r, 0);
    EXPECT_GE(passed.at(320, 240).r, 250);
}

TEST(effects, motion_blur_shows_nothing_first_then_mixes_earlier_frames)
{
    // Grey until 0.1 s, then white; the blur lays its copy at half alpha.
    const std::string sections = background("grey.tga", 0, 0.1f) + background("white.tga", 0.1f, 10) +
                                 "[efxMotionBlur]\nstart 0\nend 1\nlayer 5\nblend SRC_ALPHA ONE_MINUS_SRC_ALPHA\n"
                                 "param 0.5 0.5\n";
    std::string dir = play(sections, 0.3f);
    const rgb grey = recorded_frame(play(background("grey.tga")), 0).at(320, 240);
    expect_colour(recorded_frame(dir, 0), 320, 240, grey);
    // Frame 4 is white underneath, mixed with the copy of the grey frames.
    const rgb mixed = recorded_frame(dir, 4).at(320, 240);
    EXPECT_LT(mixed.r, 240);
    EXPECT_GT(mixed.r, 110);
    // The accumulation-buffer trail, when the buffer was asked for.
    std::string trail = play(background("grey.tga", 0, 0.1f) + background("white.tga", 0.1f, 10) +
                                 "[efxMotionBlurAccum]\nstart 0\nend 1\nlayer 5\nparam 0.5\n",
                             0.3f, "gl_accum 1\n");
    // Half of the trail plus half of the frame, frame after frame: the
    // distance to the grey halves each frame, then the trail turns white.
    int gap[3];
    for (int k = 0; k < 3; k++)
        gap[k] = grey.r - recorded_frame(trail, k).at(320, 240).r;
    EXPECT_GT(gap[0], 10);
    EXPECT_NEAR(gap[1], gap[0] / 2, 2);
    EXPECT_NEAR(gap[2], gap[1] / 2, 2);
    EXPECT_GT(recorded_frame(trail, 7).at(320, 240).r, 240);
}

TEST(effects, fog_colours_by_distance_while_active)
{
    // A white cube seen through a camera, in white fog that ends at 4 units:
    // the cube, 5 units away, is fog through and through; after the fog
    // section's end it is lit again.
    gen_scene cube;
    cube.materials = {{"red", {1, 0, 0}, {0, 0, 0}, 0.2f, 0, ""}};
    cube.objects = {make_cube("cube", 0.5f, 0, 0)};
    const std::string sections =
        "[camera]\nstart 0\nend 10\nlayer 1\nparam 0\ncPath data/cam.spl\n"
        "[objectShader]\nstart 0\nend 10\nlayer 5\nparam 0\nsDir data/\nsModel cube.3ds\nsLayers data/c.lyr\n"
        "sPositions default\nsP1 tx=0;ty=0;tz=0;\nsP2 rx=0;ry=0;rz=0;\nsP3 sx=1;sy=1;sz=1;\n"
        "sA1 tx=0;ty=0;tz=0;\nsA2 rx=0;ry=0;rz=0;\nsA3 sx=1;sy=1;sz=1;\n"
        "[efxFog]\nstart 0\nend 0.1\nlayer 0\nparam 0 0 1 1 0 0 4\n";
    std::string dir = recording(full_screen + sections, 0.3f);
    write_file(dir + "/data/cube.3ds", write_3ds(cube));
    write_file(dir + "/data/c.lyr", "{\nmode color\ncolor 1 0 0 1\n}\n");
    write_file(dir + "/data/cam.spl", "0 0 5 0 0 0 0 0 0 60 0.1 100\n0 0 5 0 0 0 0 0 0 60 0.1 100\n");
    ASSERT_EQ(run({TESSERA_BINARY, "--batch", dir}).status, 0);
    expect_colour(recorded_frame(dir, 1), 320, 240, {0, 0, 255}, 3);
    expect_colour(recorded_frame(dir, 6), 320, 240, {255, 0, 0}, 3);
}

TEST(effects, viewport_moves_the_rest_of_the_frame)
{
    std::string dir = recording(std::string(full_screen) + "[efxViewport]\nstart 0\nend 1\nlayer 0\ncR data/r.spl\n" +
                                    background("white.tga"),
                                0.1f);
    write_file(dir + "/data/r.spl", "0.5 0.5 0.5 0.5\n0.5 0.5 0.5 0.5\n");
    picture_write(dir + "/data/white.tga", 64, 64, [](int, int) { return rgb{255, 255, 255}; });
    ASSERT_EQ(run({TESSERA_BINARY, "--batch", dir}).status, 0);
    const picture p = recorded_frame(dir, 0);
    // The picture fills the upper right quarter only.
    EXPECT_GT(p.lum(480, 360), 700);
    EXPECT_EQ(p.lum(160, 120), 0);
    EXPECT_EQ(p.lum(160, 360), 0);
    EXPECT_EQ(p.lum(480, 120), 0);

    // The whole screen as the rectangle: a viewport one pixel narrower and
    // one shorter, so the last column and the top row stay clear (the
    // picture's clamped edge is dimmer than its middle).
    dir = recording(std::string(full_screen) + "[efxViewport]\nstart 0\nend 1\nlayer 0\ncR data/r.spl\n" +
                        background("white.tga"),
                    0.1f);
    write_file(dir + "/data/r.spl", "0 0 1 1\n0 0 1 1\n");
    picture_write(dir + "/data/white.tga", 64, 64, [](int, int) { return rgb{255, 255, 255}; });
    ASSERT_EQ(run({TESSERA_BINARY, "--batch", dir}).status, 0);
    const picture whole = recorded_frame(dir, 0);
    EXPECT_GT(whole.lum(638, 240), 200);
    EXPECT_EQ(whole.lum(639, 240), 0);
    EXPECT_GT(whole.lum(320, 478), 200);
    EXPECT_EQ(whole.lum(320, 479), 0);
}

TEST(effects, grids_keep_their_centre_and_move_the_picture_as_their_formulas_say)
{
    const int undistorted = edge_column(recorded_frame(play(background("edge.tga")), 0), 240);
    ASSERT_NEAR(undistorted, 320, 3);
    struct row {
        const char *what;
        std::string effect;
        int shift;   // of the edge, in pixels; the centre's colour stays
    } rows[] = {
        // Mode 0 samples 0.01 of the copy further on: the picture moves left.
        {"render mesh mode 0", "[efxRenderMesh]\nstart 0\nend 1\nlayer 5\nparam 0 1 1\n", -6},
        {"render mesh unknown mode", "[efxRenderMesh]\nstart 0\nend 1\nlayer 5\nparam 99 1 1\n", 0},
        {"render mesh 2, identity", "[efxRenderMesh2]\nstart 0\nend 1\nlayer 5\nsD u=(x+1)/2;v=(y+1)/2;\n"
                                    "sC red=1;green=1;blue=1;alpha=1;\n",
         0},
        {"render mesh 2, shifted", "[efxRenderMesh2]\nstart 0\nend 1\nlayer 5\nsD u=(x+1)/2+0.05;v=(y+1)/2;\n"
                                   "sC alpha=1;\n",
         -32},
        {"deform, flat grid", "[efxDeform]\nstart 0\nend 1\nlayer 5\nparam 3 8 8\n", 0},
        {"swirl of radius 0", "[efxSwirl]\nstart 0\nend 1\nlayer 5\nparam 0 1 1\ncS data/still.spl\n", 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string dir = recording(std::string(full_screen) + background("edge.tga") + r.effect, 0.1f);
        picture_write(dir + "/data/edge.tga", 64, 64,
                      [](int x, int) { return x < 32 ? rgb{255, 255, 255} : rgb{0, 0, 0}; });
        write_file(dir + "/data/still.spl", "0.5 0.5 0 5\n0.5 0.5 0 5\n");
        ASSERT_EQ(run({TESSERA_BINARY, "--batch", dir}).status, 0);
        const picture p = recorded_frame(dir, 0);
        EXPECT_NEAR(edge_column(p, 240), undistorted + r.shift, 2);
        EXPECT_GT(p.lum(100, 240), 700);
        EXPECT_LT(p.lum(540, 240), 30);
    }

    // A swirl turns the edge around the centre: above the centre the edge
    // leans one way, below it the other, and far outside it stays.
    std::string dir = recording(std::string(full_screen) + background("edge.tga") +
                                    "[efxSwirl]\nstart 0\nend 1\nlayer 5\nparam 0 1 1\ncS data/s.spl\n",
                                0.1f);
    picture_write(dir + "/data/edge.tga", 64, 64, [](int x, int) { return x < 32 ? rgb{255, 255, 255} : rgb{0, 0, 0}; });
    write_file(dir + "/data/s.spl", "0.5 0.5 0.3 3\n0.5 0.5 0.3 3\n");
    ASSERT_EQ(run({TESSERA_BINARY, "--batch", dir}).status, 0);
    const picture p = recorded_frame(dir, 0);
    const int above = edge_column(p, 300), below = edge_column(p, 180);
    EXPECT_GT(std::abs(above - undistorted), 10);
    EXPECT_GT(std::abs(below - undistorted), 10);
    EXPECT_LT((above - undistorted) * (below - undistorted), 0);
    EXPECT_NEAR(edge_column(p, 20), undistorted, 2);
}

TEST(effects, repeat_restarts_its_child_every_period)
{
    const rgb grey = recorded_frame(play(background("grey.tga")), 0).at(320, 240);
    // A white fader for the first 0.2 s of every 0.4 s, its own clock from 0.
    std::string dir = play(background("grey.tga") + "[efxRepeat]\nstart 0\nend 2\nlayer 5\n"
                                                    "param 0.4 0.2 0 1 1 1 1 1 1 1 1\nsType efxFader\n",
                           0.8f);
    // A section draws with the run time of the frame before.
    for (int frame : {1, 4, 11, 14}) {
        SCOPED_TRACE(frame);
        expect_colour(recorded_frame(dir, frame), 320, 240, {255, 255, 255});
    }
    for (int frame : {7, 9, 17}) {
        SCOPED_TRACE(frame);
        expect_colour(recorded_frame(dir, frame), 320, 240, grey);
    }
}

TEST(effects, load_messages)
{
    // Each section on layer 2 from 0 to 1 s; the message names its type.
    struct row {
        const char *type, *body, *message;
    } rows[] = {
        {"efxAccum", "param 1\n", "3 params needed"},
        {"efxBlackWhite", "", "2 params needed"},
        {"efxBoxBlur", "", "1 param or spline needed"},
        {"efxColor", "param 1 1\n", "3 or 4 params needed"},
        {"efxDeform", "param 3 3\n", "3 params needed"},
        {"efxFader", "param 1\n", "8 params needed"},
        {"efxFog", "param 1 1 1\n", "invalid number of params"},
        {"efxGlow", "param 1\n", "5 params needed"},
        {"efxHighPassFilter", "sA red=1;\n", "2 strings needed"},
        {"efxMotionBlur", "", "2 params needed"},
        {"efxMotionBlurAccum", "param 0.5\n", "accum buffer is not active"},
        {"efxRadialBlur", "param 1\n", "10 params needed"},
        {"efxRadialGlow", "param 1\n", "14 params needed"},
        {"efxSwirl", "param 1 1\n", "3 params needed"},
        {"efxViewport", "", "1 or 2 splines needed"},
        {"efxRenderMesh", "", "3 params needed"},
        {"efxRenderMesh2", "sA u=0;\n", "2 strings needed (equation for deformation and RGBA variation)"},
        {"efxRepeat", "param 1 1\nsT efxFader\n", "3 float(s) needed"},
    };
    struct more {
        const char *section, *message;
    } others[] = {
        {"[efxDeform]\nparam 1 8 8\n", "efxDeform (3, 0.000000 -> 1.000000): grid order 1 outside 2.."},
        {"[efxFog]\nparam 1 1 1 1 3 1\n", "efxFog (3, 0.000000 -> 1.000000): invalid fog mode"},
        {"[efxSwirl]\nparam 1 1 1\n", "efxSwirl (3, 0.000000 -> 1.000000): 1 spline needed"},
        {"[efxRepeat]\nparam 1 1 0\n", "efxRepeat (3, 0.000000 -> 1.000000): 1 string(s) needed"},
        {"[efxRepeat]\nparam 1 1 0\nsT efxSparkle\n", "efxRepeat (3, 0.000000 -> 1.000000): unknown section 'efxSparkle'"},
        {"[efxRepeat]\nparam 1 1 0\nsT efxRepeat\n",
         "efxRepeat (3, 0.000000 -> 1.000000): section 'efxRepeat' cannot be repeated"},
        // The child's own checks report against the child.
        {"[efxRepeat]\nparam 1 1 0 1\nsT efxFader\n", "efxFader (3, 0.000000 -> 1.000000): 8 params needed"},
    };
    std::string script = "sound 0\ndebug 1\ndemo_end 0\ndemo_name efxmsg\n";
    for (const row &r : rows)
        script += std::string("[") + r.type + "]\n" + r.body + "start 0\nend 1\nlayer 2\n";
    for (const more &m : others)
        script += std::string(m.section) + "start 0\nend 1\nlayer 3\n";
    std::string dir = production(script + LOADING_SECTION);
    run_result res = run_with_keys({TESSERA_BINARY, "--batch", dir}, "efxmsg", {"key --window %w Escape"});
    ASSERT_EQ(res.status, 0) << res.err;
    for (const row &r : rows)
        EXPECT_TRUE(contains(res.err, std::string(r.type) + " (2, 0.000000 -> 1.000000): " + r.message)) << r.type;
    for (const more &m : others)
        EXPECT_TRUE(contains(res.err, m.message)) << m.section;
    // A formula that does not compile is reported once, not every frame.
    dir = production("sound 0\ndebug 1\ndemo_end 10\ndemo_name efxonce\n[efxHighPassFilter]\nstart 0\nend 10\n"
                     "layer 2\nsA red=(1;\nsB accum=1;\n" LOADING_SECTION);
    res = run_with_keys({TESSERA_BINARY, "--batch", dir}, "efxonce", {"sleep 0.5", "key --window %w Escape"});
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(error_lines(res.err).size(), 1u) << res.err;
}
