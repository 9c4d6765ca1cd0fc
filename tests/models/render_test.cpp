// Buffered model drawing against the plain polygon-by-polygon drawing, in a
// real window: every mode must give the same pixels, also after the model's
// positions and texture coordinates change.
#include "core/demo.h"
#include "gfx/texture.h"
#include "gfx/video.h"
#include "kernel_fixture.h"
#include "formats/model_writer.h"
#include "models/layers.h"
#include "models/model.h"
#include "models/render.h"
#include "picture.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// Used for the window, the viewport and the pixel readback alike, so a frame is 160 x 160 x 4 =
// 102400 bytes.
constexpr int SIZE = 160;

class render_test : public window_test {
protected:
    std::string dir;

    void SetUp() override
    {
        window_test::SetUp();
        ASSERT_TRUE(open_window(SIZE, SIZE));
        dir = temp_dir();
        // Squares of 4 pixels: at (5, 0) the sum is 1 + 0, which is odd, so the pixel is yellow;
        // at (5, 4) it is 2, so blue.
        picture_write(dir + "/map.tga", 32, 32, [](int x, int y) {
            return ((x / 4 + y / 4) & 1) ? rgb{250, 200, 40} : rgb{30, 60, 200};
        });
    }
    void TearDown() override
    {
        // The flag is global and outlives the test, so it is put back before the next one runs.
        render_per_polygon = false;
        window_test::TearDown();
    }

    model *load(const std::string &name, const std::string &bytes)
    {
        const std::string path = dir + "/" + name;
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before model_load opens the file.
        std::ofstream(path, std::ios::binary) << bytes;
        // 0 asks for a model of its own rather than a cached one, so a test may change its points;
        // the test must release it.
        model *m = model_load(path.c_str(), 0);
        if (m)
            model_upload_tex(m, (dir + "/").c_str());
        return m;
    }

    std::unique_ptr<model_layer> layers(const std::string &text)
    {
        const std::string path = dir + "/l.lyr";
        std::ofstream(path) << text;
        return layer_file_load(path.c_str());
    }

    // The model drawn in its layers from a fixed view; the frame's RGBA bytes.
    std::string draw(model *m, const model_layer *l)
    {
        glViewport(0, 0, SIZE, SIZE);
        glClearColor(0.1f, 0.1f, 0.1f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // The view is 0.1 wide to each side at distance 0.2, hence 1.6 at the model's origin, 3.2
        // away.
        glFrustum(-0.1, 0.1, -0.1, 0.1, 0.2, 20);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslatef(0, 0, -3.2f);
        glRotatef(35, 1, 0, 0);
        // The call made last acts first on the points: the turn about Y, then the tilt about X,
        // then the move away from the eye.
        glRotatef(25, 0, 1, 0);
        model_draw_layers(m, l, 0);
        std::string pixels((size_t)SIZE * SIZE * 4, '\0');
        // Read before any buffer swap. Rows of four-byte pixels already meet the default pack
        // alignment, so no padding lands in the string.
        glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    // Draws both ways; the count of differing pixels, and whether the
    // frame shows anything but the background.
    void expect_same(model *m, const model_layer *l, const char *what)
    {
        SCOPED_TRACE(what);
        render_per_polygon = true;
        const std::string plain = draw(m, l);
        render_per_polygon = false;
        const std::string buffered = draw(m, l);
        render_per_polygon = true;
        // Drawn without layers, as the reference for telling model pixels from background.
        const std::string background = draw(m, nullptr);
        int differing = 0, drawn = 0;
        // One step is one RGBA pixel; a difference in a single channel counts the whole pixel.
        for (size_t i = 0; i < plain.size(); i += 4) {
            differing += plain.compare(i, 4, buffered, i, 4) != 0;
            drawn += plain.compare(i, 4, background, i, 4) != 0;
        }
        EXPECT_EQ(differing, 0);
        // Two empty frames would also match, so at least 201 of the 25600 pixels must differ from
        // the background.
        EXPECT_GT(drawn, 200);
        render_per_polygon = false;
    }
};

const char *const MODES[] = {"vertexes", "wireframe", "color",       "flat", "shaded",  "normals",  "texture",
                             "environment", "cell",   "outline",     "bump", "glsl",    "binormal"};

std::string layer_text(const char *mode, const std::string &map)
{
    std::string t = std::string("{\nmode ") + mode + "\ncolor 0.9 0.8 0.6 1\nlinewidth 2\n";
    // strcmp gives 0 on a match, so these three modes get a texture line in their layer and the
    // others get none.
    if (!std::strcmp(mode, "environment") || !std::strcmp(mode, "cell") || !std::strcmp(mode, "bump"))
        t += "texture " + map + "\n";
    return t + "}\n";
}

TEST_F(render_test, buffered_drawing_matches_the_polygon_by_polygon_drawing_in_every_mode)
{
    // Triangles (3DS) and quads (LWO2), textured, with a transparent material
    // in the 3DS file for the lit modes' second pass.
    gen_scene scene;
    scene.materials = {{"gold", {1, 0.75f, 0.2f}, {1, 1, 1}, 0.6f, 0, "map.tga"},
                       {"glass", {0.3f, 0.6f, 1}, {1, 1, 1}, 0.4f, 0.5f, ""}};
    gen_object torus = make_torus("torus", 0.8f, 0.3f, 24, 12, 0);
    // Polygons 0, 5, 10 and so on take material 1, glass, which mixes transparent and opaque faces
    // within one object.
    for (size_t i = 0; i < torus.polygon_material.size(); i += 5)
        torus.polygon_material[i] = 1;
    scene.objects = {torus, make_cube("cube", 0.25f, 0, 1)};
    model *tri = load("t.3ds", write_3ds(scene));
    model *quads = load("t.lwo", write_lwo(scene));
    ASSERT_TRUE(tri && quads);
    // Without a transparent object the second pass would go untested. Only the 3DS model is
    // checked, as the LWO2 writer makes surfaces opaque.
    ASSERT_GT(tri->transparent_object_count, 0);

    for (const char *mode : MODES) {
        auto l = layers(layer_text(mode, dir + "/map.tga"));
        ASSERT_TRUE(l) << mode;
        expect_same(tri, l.get(), (std::string(mode) + " 3ds").c_str());
        expect_same(quads, l.get(), (std::string(mode) + " lwo").c_str());
    }
    // Layers on top of each other, blended.
    auto stack = layers("{\nmode shaded\ncolor 1 1 1 1\n}\n{\nmode wireframe\ncolor 0 0 0 1\n"
                        "blend SRC_ALPHA ONE\n}\n{\nmode outline\ncolor 1 0 0 1\nlinewidth 3\n}\n");
    expect_same(tri, stack.get(), "stacked layers");
    model_release(tri);
    model_release(quads);
}

TEST_F(render_test, buffered_drawing_follows_moved_points_and_texture_coordinates)
{
    gen_scene scene;
    scene.materials = {{"gold", {1, 0.75f, 0.2f}, {1, 1, 1}, 0.6f, 0, "map.tga"}};
    scene.objects = {make_sphere("ball", 0.9f, 16, 8, 0)};
    model *m = load("s.lwo", write_lwo(scene));
    ASSERT_TRUE(m);
    auto l = layers("{\nmode shaded\ncolor 1 1 1 1\n}\n{\nmode texture\nblend DST_COLOR ZERO\n}\n");
    // This also draws the buffered way once before anything moves, so data kept from the old
    // points would show in the next comparison.
    expect_same(m, l.get(), "as loaded");

    // Points pushed out along a wave, as a deformation formula would.
    for (model_vertex &v : m->objects[0].vertices) {
        // Taken once per point, before the loop below changes position[1]. It stays within 0.7 to
        // 1.3; a height of 0.9 gives about 0.77.
        const float k = 1 + 0.3f * std::sin(v.position[1] * 6);
        for (float &p : v.position)
            p *= k;
    }
    model_compute_normals(m);
    expect_same(m, l.get(), "points moved");

    // Each corner its own coordinates: corners of one point no longer agree.
    int n = 0;
    for (model_face &f : m->objects[0].faces)
        for (model_corner &c : f.corners) {
            // n runs on across faces and goes up only after v is set, so u and v use the same
            // count: n = 9 gives 2/7 and 4/5. The pairs repeat after 35 corners.
            c.u = (float)(n % 7) / 7;
            c.v = (float)(n++ % 5) / 5;
        }
    // Tangents are derived from the texture coordinates, so they are computed again even though no
    // point moved.
    model_compute_normals(m);
    expect_same(m, l.get(), "corners apart");
    model_release(m);
}

} // namespace
