// Camera maths and flight, and layer description files, without a window.
#include "core/demo.h"
#include "kernel_fixture.h"
#include "models/camera.h"
#include "models/layers.h"

#include <SDL.h>

#include <cmath>

namespace {

// m (column-major) times the point (x, y, z, 1).
std::array<float, 3> apply(const float *m, float x, float y, float z)
{
    return {m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
            m[2] * x + m[6] * y + m[10] * z + m[14]};
}

TEST(camera, view_matrices)
{
    camera *fresh = camera_new(0);
    EXPECT_EQ(fresh->fov, 0);
    EXPECT_EQ(fresh->aspect, 0);
    EXPECT_FLOAT_EQ(fresh->near, 0.1f);
    EXPECT_FLOAT_EQ(fresh->far, 100);
    delete fresh;

    struct row {
        const char *what;
        camera cam;
        std::array<float, 3> world, eye;
    } rows[] = {
        {"free camera at (0, 0, 5)", {0, {0, 0, 5}}, {0, 0, 0}, {0, 0, -5}},
        {"target camera at the origin looking down -Z", {1, {0, 0, 0}, {0, 0, -100}}, {1, 2, 3}, {1, 2, 3}},
        {"free camera turned 90 degrees about Y", {0, {0, 0, 0}, {0, 0, 0}, 0, 0, 90}, {-1, 0, 0}, {0, 0, -1}},
        {"free camera with a roll of 90", {0, {0, 0, 0}, {0, 0, 0}, 90}, {1, 0, 0}, {0, -1, 0}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        float m[16];
        camera_view_matrix(&r.cam, m);
        auto e = apply(m, r.world[0], r.world[1], r.world[2]);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(e[(size_t)k], r.eye[(size_t)k], 1e-5f) << k;
    }
    // The target camera's back axis is +Z.
    camera look{1, {0, 0, 0}, {0, 0, -100}};
    float m[16];
    camera_view_matrix(&look, m);
    EXPECT_NEAR(m[2], 0, 1e-6f);
    EXPECT_NEAR(m[6], 0, 1e-6f);
    EXPECT_NEAR(m[10], 1, 1e-6f);
}

class camera_fly_test : public kernel_test {
protected:
    void TearDown() override
    {
        for (int &k : demo_state.key_state)
            k = 0;
        camera_reset_speeds();
        kernel_test::TearDown();
    }
};

TEST_F(camera_fly_test, speed_clamps_at_15_and_decays_and_only_in_debug_without_digits)
{
    camera c{1, {0, 0, 0}, {0, 0, -100}};
    c.back = {0, 0, 1};   // as the last view left it
    c.fov = 60;
    const float dt = 1.0f / 60;
    demo_state.key_state[SDLK_h] = 1;
    int frames = 0;
    // The speed kept after a frame is the clamped 15 less one frame's decay.
    while (camera_forward_speed() < 14.6f && frames < 120) {
        camera_fly(&c, dt);
        frames++;
    }
    EXPECT_LE(frames, 40);   // about half a second
    for (int i = 0; i < 30; i++)
        camera_fly(&c, dt);
    EXPECT_LE(camera_forward_speed(), 15.0f);
    EXPECT_LT(c.position.z, -5);   // moved forward, along -back
    demo_state.key_state[SDLK_h] = 0;
    frames = 0;
    while (camera_forward_speed() != 0 && frames < 120) {
        camera_fly(&c, dt);
        frames++;
    }
    EXPECT_LE(frames, 46);   // within 0.75 s

    // A digit held, or debug off: no input changes the camera.
    demo_state.key_state[SDLK_u] = 1;
    demo_state.key_state[SDLK_5] = 1;
    camera_fly(&c, dt);
    EXPECT_EQ(c.fov, 60);
    demo_state.key_state[SDLK_5] = 0;
    demo_state.debug = 0;
    camera_fly(&c, dt);
    EXPECT_EQ(c.fov, 60);
    demo_state.debug = 1;
    camera_fly(&c, dt);
    EXPECT_EQ(c.fov, 61);

    // c prints one line in the order of a camera spline key, once a press.
    demo_state.key_state[SDLK_u] = 0;
    demo_state.key_state[SDLK_c] = 1;
    captured out = capture([&] {
        camera_fly(&c, dt);
        camera_fly(&c, dt);
    });
    EXPECT_EQ(std::count(out.out.begin(), out.out.end(), '\n'), 1);
    EXPECT_NE(out.out.find(" 61.000000 0.100000 100.000000 0.000000\n"), std::string::npos) << out.out;
}

// --- layer files -------------------------------------------------------------------------

int fake_texture(const char *path)
{
    return std::string(path) == "missing.tga" ? -1 : 250;
}

class layer_file_test : public kernel_test {};

TEST_F(layer_file_test, settings_and_their_messages)
{
    captured out;
    std::unique_ptr<model_layer> layers;
    const std::string text = "{\nmode shaded\ncolor 1 1 1 1\n}\n{\nmode outline\nlinewidth 3\ncullface front\n}\n";
    out = capture([&] { layers = layer_file_parse(text.data(), text.size(), "a.lyr", fake_texture); });
    EXPECT_EQ(error_lines(out.err), std::vector<std::string>{});
    ASSERT_NE(layers, nullptr);
    EXPECT_EQ(layers->mode, RENDER_SHADED);
    EXPECT_EQ(layers->color[3], 1);
    ASSERT_NE(layers->next, nullptr);
    const model_layer *outline = layers->next.get();
    EXPECT_EQ(outline->mode, RENDER_OUTLINE);
    EXPECT_EQ(outline->line_width, 3);
    EXPECT_EQ(outline->cull_on, 1);
    EXPECT_EQ(outline->cull_face, (GLenum)GL_FRONT);
    EXPECT_EQ(outline->next, nullptr);

    // Any letter case; one alpha number for both; a texture; settings before
    // the first "{" ignored; a line starting with a space is a setting.
    const std::string more = "mode color\n; comment\n\n{\nMODE Wireframe\nalpha GREATER 0.5\nblend SRC_ALPHA ONE\n"
                             "texture a.tga\n }\ncolor 1 2\nblend ONE\nalpha NOPE 1\nmode nothing\ncullface up\n"
                             "linewidth x\ntexture missing.tga\nshape round\n";
    out = capture([&] { layers = layer_file_parse(more.data(), more.size(), "b.lyr", fake_texture); });
    ASSERT_NE(layers, nullptr);
    EXPECT_EQ(layers->mode, -1);   // the bad mode line came last
    EXPECT_EQ(layers->alpha_from, 1);
    EXPECT_EQ(layers->alpha_to, 1);
    EXPECT_EQ(layers->blend_src, (GLenum)GL_SRC_ALPHA);
    EXPECT_EQ(layers->texture, 0);   // the missing one came after a.tga
    auto at = [](const char *message, int line) {
        return std::string(message) + " (file 'b.lyr', line " + std::to_string(line) + ")";
    };
    EXPECT_EQ(error_lines(out.err),
              (std::vector<std::string>{at("Unknown layer variable", 9), at("Invalid color", 10), at("Invalid blend", 11),
                                        at("Invalid alpha function", 12), at("Unknown render mode", 13),
                                        at("Invalid cullface", 14), at("Invalid line width", 15),
                                        at("Unknown layer variable", 17)}));

    // Carriage return and line feed: every line counts twice.
    const std::string crlf = "{\r\nmode nothing\r\n";
    out = capture([&] { layers = layer_file_parse(crlf.data(), crlf.size(), "c.lyr", fake_texture); });
    EXPECT_EQ(error_lines(out.err), std::vector<std::string>{"Unknown render mode (file 'c.lyr', line 3)"});

    // A missing file.
    out = capture([&] { EXPECT_EQ(layer_file_load("no/such.lyr"), nullptr); });
    EXPECT_EQ(error_lines(out.err), std::vector<std::string>{"Error loading 'no/such.lyr'"});
}

TEST_F(layer_file_test, alpha_with_one_number_sets_both)
{
    const std::string text = "{\nalpha GREATER 0.5\n";
    auto layers = layer_file_parse(text.data(), text.size(), "d.lyr", fake_texture);
    ASSERT_NE(layers, nullptr);
    EXPECT_EQ(layers->alpha_func, (GLenum)GL_GREATER);
    EXPECT_FLOAT_EQ(layers->alpha_from, 0.5f);
    EXPECT_FLOAT_EQ(layers->alpha_to, 0.5f);
    EXPECT_EQ(layers->alpha_on, 1);
}

} // namespace
