// Drawing the benchmark torus (about 61,000 points and 120,000 triangles,
// written by modelgen --bench) in a 640 x 480 window, in each of the
// thirteen modes: ours (from the model's buffers), the plain polygon-by-
// polygon drawing, and the floor, a lit torus from one vertex buffer with
// glDrawElements and nothing else. The point and line modes have floors of
// their own, the same points and lines from one buffer and nothing else
// (vertexes: the triangles as points; wireframe: as lines; outline: as
// lines with front faces culled; normals: each polygon's normal line), and
// bump its own too (the same two texture units over the same corners, the
// light vectors of one frame computed once). Then an objectShader2 section
// deforming that torus every frame: the formula's time per evaluation
// against the bare compiled formula in a loop, the normals, and the drawing.
// Needs a display (xvfb-run). Figures are printed, never asserted.
//
// Figures on the two-core development machine (llvmpipe), 2026-12-18, two
// runs, own floor / ours (goal: every mode within 1.2x):
//   vertexes 0.21 0.24   wireframe 0.79 0.76   color 0.85 0.97   flat 0.94 1.09
//   shaded 0.96 1.13     normals 1.00 0.97     texture 1.02 1.19 environment 1.06 1.18
//   cell 0.86 0.94       outline 1.11 0.91     bump 0.99 1.03    glsl 0.83 0.94
//   binormal 0.94 0.94   (the lit floor 54.5 and 62.1 fps in the two runs)
// Before, against the lit floor: wireframe 3.51, normals 14.4, outline 2.27
// (lines against filled triangles) and bump 1.39 (its dot product texture
// costs the floor itself 20 %: its own floor draws at 42-48 fps where the
// lit one draws at 54-62). No mode's own code was changed to get here.
#include "allocations.h"
#include "bench_check.h"
#include "bench_window.h"
#include "core/demo.h"
#include "core/script.h"
#include "core/section.h"
#include "engine/engine.h"
#include "gfx/glcaps.h"
#include "gfx/texture.h"
#include "gfx/video.h"
#include "models/layers.h"
#include "models/model.h"
#include "models/render.h"
#include "platform/platform.h"
#include "sections/formula.h"

#include <GL/glew.h>
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <tuple>
#include <string>
#include <vector>


namespace {

using clock_type = std::chrono::steady_clock;
constexpr int WIDTH = 640, HEIGHT = 480;
int FRAMES = 24;
int ROUNDS = 3;

double seconds_since(clock_type::time_point t0)
{
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

void view()
{
    glViewport(0, 0, WIDTH, HEIGHT);
    glClearColor(0, 0, 0, 1);
    glEnable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.133, 0.133, -0.1, 0.1, 0.2, 20);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0, 0, -3.2f);
    glRotatef(35, 1, 0, 0);
}

// Frames per second of a drawing, the best of a few rounds; every frame is
// finished before the next begins.
// The allocations of the last round, per frame: the first rounds may still
// see the driver compile its shaders for new state.
double last_round_allocations = 0;

template <class F> double fps(F &&draw)
{
    double best = 0;
    draw();   // first use: buffers made, textures resident
    glFinish();
    long long a0 = 0;
    for (int round = 0; round < ROUNDS; round++) {
        a0 = allocations.load();
        const auto t0 = clock_type::now();
        for (int i = 0; i < FRAMES; i++) {
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glPushMatrix();
            glRotatef((float)i * 3, 0, 1, 0);
            draw();
            glPopMatrix();
            glFinish();
        }
        best = std::max(best, FRAMES / seconds_since(t0));
    }
    last_round_allocations = (double)(allocations.load() - a0) / FRAMES;
    return best;
}

// The floor: positions and normals of the shared points in one buffer, the
// triangles in another, lit by one light, drawn by one call per object.
struct floor_mesh {
    std::vector<GLuint> vbo, ibo;
    std::vector<GLsizei> counts;

    explicit floor_mesh(const model &m)
    {
        for (const model_object &o : m.objects) {
            std::vector<float> v;
            for (const model_vertex &p : o.vertices) {
                v.insert(v.end(), p.position, p.position + 3);
                v.insert(v.end(), p.normal, p.normal + 3);
            }
            std::vector<GLuint> idx;
            for (const model_face &f : o.faces)
                for (size_t k = 1; k + 1 < f.corners.size(); k++)
                    idx.insert(idx.end(), {f.corners[0].vertex, f.corners[k].vertex, f.corners[k + 1].vertex});
            GLuint b[2];
            glGenBuffers(2, b);
            glBindBuffer(GL_ARRAY_BUFFER, b[0]);
            glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(v.size() * sizeof(float)), v.data(), GL_STATIC_DRAW);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, b[1]);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)(idx.size() * sizeof(GLuint)), idx.data(),
                         GL_STATIC_DRAW);
            vbo.push_back(b[0]);
            ibo.push_back(b[1]);
            counts.push_back((GLsizei)idx.size());
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }

    // The same triangles unlit, as points or lines (the wireframe, the
    // outline with front faces culled): the floor of the modes that draw
    // them so.
    void draw_as(GLenum polygon_mode, bool cull_front, const float *colour) const
    {
        glDisable(GL_TEXTURE_2D);
        glColor4fv(colour);
        glPolygonMode(GL_FRONT_AND_BACK, polygon_mode);
        if (cull_front) {
            glEnable(GL_CULL_FACE);
            glCullFace(GL_FRONT);
        }
        glEnableClientState(GL_VERTEX_ARRAY);
        for (size_t i = 0; i < vbo.size(); i++) {
            glBindBuffer(GL_ARRAY_BUFFER, vbo[i]);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo[i]);
            glVertexPointer(3, GL_FLOAT, 6 * sizeof(float), nullptr);
            glDrawElements(GL_TRIANGLES, counts[i], GL_UNSIGNED_INT, nullptr);
        }
        glDisableClientState(GL_VERTEX_ARRAY);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glDisable(GL_CULL_FACE);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glEnable(GL_TEXTURE_2D);
    }

    void draw(const model &m) const
    {
        glDisable(GL_TEXTURE_2D);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glShadeModel(GL_SMOOTH);
        material_apply(m.materials);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        for (size_t i = 0; i < vbo.size(); i++) {
            glBindBuffer(GL_ARRAY_BUFFER, vbo[i]);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo[i]);
            glVertexPointer(3, GL_FLOAT, 6 * sizeof(float), nullptr);
            glNormalPointer(GL_FLOAT, 6 * sizeof(float), (const void *)(3 * sizeof(float)));
            glDrawElements(GL_TRIANGLES, counts[i], GL_UNSIGNED_INT, nullptr);
        }
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_NORMAL_ARRAY);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glDisable(GL_LIGHT0);
        glDisable(GL_LIGHTING);
        glEnable(GL_TEXTURE_2D);
    }
};

// The normals mode's floor: the same lines (from each polygon's centre
// along ten times its normal) in one vertex buffer, one call.
struct normals_floor {
    GLuint vbo = 0;
    GLsizei count = 0;

    explicit normals_floor(const model &m)
    {
        std::vector<float> v;
        for (const model_object &o : m.objects)
            for (const model_face &f : o.faces) {
                if (f.corner_count <= 2)
                    continue;
                float c[3] = {0, 0, 0};
                for (const model_corner &k : f.corners)
                    for (int i = 0; i < 3; i++)
                        c[i] += o.vertices[k.vertex].position[i];
                for (float &x : c)
                    x /= (float)f.corner_count;
                v.insert(v.end(), {c[0], c[1], c[2], c[0] + 10 * f.normal.x, c[1] + 10 * f.normal.y, c[2] + 10 * f.normal.z});
            }
        count = (GLsizei)(v.size() / 3);
        glGenBuffers(1, &vbo);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(v.size() * sizeof(float)), v.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }

    void draw(const float *colour) const
    {
        glDisable(GL_TEXTURE_2D);
        glColor4fv(colour);
        glEnableClientState(GL_VERTEX_ARRAY);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glVertexPointer(3, GL_FLOAT, 0, nullptr);
        glDrawArrays(GL_LINES, 0, count);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glDisableClientState(GL_VERTEX_ARRAY);
        glEnable(GL_TEXTURE_2D);
    }
};

// The bump mode's floor: the same two texture units (the map, and the
// normalization cube map's dot product with the light vector) over the
// same corners, the light vectors of one frame computed once, all in one
// buffer; what ours adds is working the light vectors out and sending them
// every frame.
struct bump_floor {
    GLuint vbo = 0, ibo = 0;
    GLsizei count = 0;

    explicit bump_floor(model &m)
    {
        std::vector<float> v;   // position, uv, light
        std::vector<GLuint> idx;
        for (model_object &o : m.objects) {
            if (o.uv_set_count == 0)
                continue;
            std::map<std::tuple<int, float, float>, GLuint> slot;
            auto corner = [&](const model_corner &c) {
                const auto key = std::make_tuple((int)c.vertex, c.u, c.v);
                auto [it, fresh] = slot.emplace(key, (GLuint)(v.size() / 8));
                if (fresh) {
                    const model_vertex &p = o.vertices[c.vertex];
                    v.insert(v.end(), {p.position[0], p.position[1], p.position[2], c.u, c.v, p.light[0], p.light[1],
                                       p.light[2]});
                }
                return it->second;
            };
            for (const model_face &f : o.faces)
                for (size_t k = 1; k + 1 < f.corners.size(); k++)
                    idx.insert(idx.end(), {corner(f.corners[0]), corner(f.corners[k]), corner(f.corners[k + 1])});
        }
        count = (GLsizei)idx.size();
        GLuint b[2];
        glGenBuffers(2, b);
        vbo = b[0];
        ibo = b[1];
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(v.size() * sizeof(float)), v.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)(idx.size() * sizeof(GLuint)), idx.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }

    void draw(int texture, const float *colour) const
    {
        glColor4fv(colour);
        gl_active_texture(GL_TEXTURE0);
        glEnable(GL_TEXTURE_2D);
        tex_bind_invalidate();
        tex_bind(texture);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        gl_active_texture(GL_TEXTURE1);
        glEnable(GL_TEXTURE_CUBE_MAP);
        glBindTexture(GL_TEXTURE_CUBE_MAP, (GLuint)normalization_cube_map);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_DOT3_RGB);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_PREVIOUS);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_TEXTURE);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, 8 * sizeof(float), nullptr);
        glClientActiveTexture(GL_TEXTURE0);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 8 * sizeof(float), (const void *)(3 * sizeof(float)));
        glClientActiveTexture(GL_TEXTURE1);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(3, GL_FLOAT, 8 * sizeof(float), (const void *)(5 * sizeof(float)));
        glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, nullptr);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glClientActiveTexture(GL_TEXTURE0);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glDisable(GL_TEXTURE_CUBE_MAP);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        gl_active_texture(GL_TEXTURE0);
        glDisable(GL_TEXTURE_2D);
        tex_bind_invalidate();
    }
};

void write_texture(const std::string &path)
{
    std::string t(18, '\0');
    t[2] = 2;
    t[12] = 64;
    t[14] = 64;
    t[16] = 24;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            const bool on = ((x / 8 + y / 8) & 1) != 0;
            t += on ? "\x30\xc0\xf0" : "\xc0\x40\x20";
        }
    std::ofstream(path, std::ios::binary) << t;
}

std::unique_ptr<model_layer> layer(const char *mode, const std::string &dir)
{
    std::string t = std::string("{\nmode ") + mode + "\ncolor 1 0.9 0.7 1\n";
    if (!std::strcmp(mode, "environment") || !std::strcmp(mode, "cell") || !std::strcmp(mode, "bump"))
        t += "texture " + dir + "/map.tga\n";
    t += "}\n";
    return layer_file_parse(t.data(), t.size(), "bench", [](const char *path) {
        const int slot = tex_load(path, 1);
        if (slot >= 0)
            tex_upload(slot, 1);
        return slot;
    });
}

bool modes(model *m, const std::string &dir, bool quick)
{
    bool ok = true;
    const floor_mesh floor(*m);
    // Measured after a first lit frame of ours, so that both meet a driver
    // that has compiled its lighting code.
    model_draw_layers(m, layer("shaded", dir).get(), 0);
    const double floor_fps = fps([&] { floor.draw(*m); });
    ok = bench_figure(floor_fps, "floor fps") && ok;
    std::printf("floor (lit, one vertex buffer, glDrawElements): %.1f fps\n", floor_fps);
    // The point and line modes against the same points and lines drawn
    // from one buffer with nothing else.
    const float colour[4] = {1, 0.9f, 0.7f, 1};
    const normals_floor normals(*m);
    const double points_fps = quick ? 0 : fps([&] { floor.draw_as(GL_POINT, false, colour); });
    const double lines_fps = quick ? 0 : fps([&] { floor.draw_as(GL_LINE, false, colour); });
    const double outline_fps = quick ? 0 : fps([&] { floor.draw_as(GL_LINE, true, colour); });
    const double normals_fps = quick ? 0 : fps([&] { normals.draw(colour); });
    if (!quick)
        std::printf("floors of their own: points %.1f, lines %.1f, back lines %.1f, normals' lines %.1f fps\n",
                    points_fps, lines_fps, outline_fps, normals_fps);
    std::printf("\n%-12s %10s %12s %10s %14s %16s\n", "mode", "ours fps", "per-polygon", "floor", "floor / ours",
                "allocs / frame");
    for (const name_value &mode : render_modes) {
        if (quick && std::strcmp(mode.name, "shaded") != 0)
            continue;   // one mode says whether the drawing still measures
        auto l = layer(mode.name, dir);
        render_per_polygon = false;
        const double ours = fps([&] { model_draw_layers(m, l.get(), 0); });
        const double per_frame_allocs = last_round_allocations;
        render_per_polygon = true;
        const double plain = fps([&] { model_draw_layers(m, l.get(), 0); });
        render_per_polygon = false;
        double bump_fps = 0;
        if (mode.value == RENDER_BUMP) {
            // After a frame of ours: the cube map made, the light vectors of
            // the view written into the model.
            model_draw_layers(m, l.get(), 0);
            const bump_floor bump(*m);
            bump_fps = fps([&] { bump.draw(l->texture, colour); });
        }
        const double own = mode.value == RENDER_VERTEXES    ? points_fps
                           : mode.value == RENDER_BUMP      ? bump_fps
                           : mode.value == RENDER_WIREFRAME ? lines_fps
                           : mode.value == RENDER_OUTLINE   ? outline_fps
                           : mode.value == RENDER_NORMALS   ? normals_fps
                                                            : floor_fps;
        std::printf("%-12s %10.1f %12.1f %10.1f %14.2f %16.2f\n", mode.name, ours, plain, own, own / ours,
                    per_frame_allocs);
        ok = bench_figure(ours, mode.name) && bench_figure(plain, mode.name) && ok;
    }
    return ok;
}

// objectShader2 on the torus: a section read from a script, loaded, started
// and run as the timeline would.
bool object_shader2(const std::string &models, const std::string &dir, int rounds)
{
    bool ok = true;
    const char *formula = "k=1+0.1*sin(t*4+y0*5)+beat*0.05;x=x0*k;y=y0*k;z=z0*k;";
    std::ofstream(dir + "/shaded.lyr") << "{\nmode shaded\ncolor 1 1 1 1\n}\n";
    std::ofstream(dir + "/none.lyr") << "; nothing drawn\n";
    // The torus next to its material's map.
    std::error_code ec;
    std::filesystem::copy_file(models + "/bench_torus.3ds", dir + "/bench_torus.3ds", ec);
    std::string script;
    for (const char *layers : {"shaded.lyr", "none.lyr"})
        script += std::string("[objectShader2]\nid os2_") + layers + "\nstart 0\nend 100\nlayer 1\nfClearDepth 0\n" +
                  "sDir " + dir + "/\nsModel bench_torus.3ds\nsLayers " + dir + "/" + layers + "\nsDeform " +
                  formula + "\nsDeform\nsDeform\nsPlace tx=0;ty=0;tz=0;rx=0;ry=0;rz=0;\nsPlace sx=1;sy=1;sz=1;\n" +
                  "sPlace\n";
    script_parse(script.c_str(), "bench");
    section *drawn = nullptr, *bare = nullptr;
    for (section *s = demo_state.section_list; s; s = s->next)
        (std::strcmp(s->id, "os2_shaded.lyr") == 0 ? drawn : bare) = s;
    if (!drawn || !bare) {
        std::fprintf(stderr, "objectShader2: the sections were not read\n");
        return false;
    }
    auto call = [](section *s, section_callback section_type::*which) {
        demo_state.current_section = s;
        (section_type_of(s).*which)();
        demo_state.current_section = nullptr;
    };
    for (section *s : {drawn, bare}) {
        call(s, &section_type::load);
        call(s, &section_type::init);
    }
    model *torus = model_load((models + "/bench_torus.3ds").c_str(), 0);
    if (!torus || !drawn->vars || !bare->vars) {
        std::fprintf(stderr, "objectShader2: the torus or the sections did not load\n");
        return false;
    }
    size_t evaluations = 0, vertices = 0;
    for (const model_object &o : torus->objects) {
        vertices += o.vertices.size();
        evaluations += o.vertices.size();
        for (const model_face &f : o.faces)
            evaluations += f.corners.size();
    }

    // The bare formula: the same text compiled once, its inputs set and the
    // formula evaluated for every point and corner, nothing else.
    expression e;
    e.text = formula;
    initExpression(&e);
    double *x0 = expression_variable(&e, "x0"), *y0 = expression_variable(&e, "y0"),
           *z0 = expression_variable(&e, "z0");
    double sink = 0;
    auto bare_loop = [&] {
        expression_set_engine_vars(&e);
        for (int pass = 0; pass < 4; pass++)
            for (const model_object &o : torus->objects)
                for (const model_vertex &v : o.vertices) {
                    *x0 = v.position[0];
                    *y0 = v.position[1];
                    *z0 = v.position[2];
                    expression_evaluate(&e);
                    sink += *x0;
                }
    };
    auto time_best = [](auto &&f, int rounds) {
        double best = 1e9;
        for (int r = 0; r < rounds; r++) {
            const auto t0 = clock_type::now();
            f();
            best = std::min(best, seconds_since(t0));
        }
        return best;
    };
    // Four evaluations per point stand in for one per point and one per corner.
    const double bare_each = time_best(bare_loop, rounds) / (4.0 * (double)vertices);

    // The deformation (formula and normals) is the advance's; the run only
    // draws what the advance left.
    const double advance = time_best([&] { call(bare, &section_type::advance); }, rounds);
    const double normals = time_best([&] { model_compute_normals(torus); }, rounds);
    call(drawn, &section_type::advance);
    call(drawn, &section_type::run);   // first frame: buffers made
    glFinish();
    const long long a0 = allocations.load();
    const double run_drawn = time_best(
        [&] {
            call(drawn, &section_type::run);
            glFinish();
        },
        rounds);
    const long long allocs = allocations.load() - a0;
    const double formula_each = (advance - normals) / (double)evaluations;
    std::printf("\nobjectShader2 on the torus (%zu points, %zu evaluations a frame):\n", vertices, evaluations);
    std::printf("  formula per evaluation: %.1f ns (bare compiled formula in a loop: %.1f ns, %.2fx)\n",
                formula_each * 1e9, bare_each * 1e9, formula_each / bare_each);
    std::printf("  normals: %.2f ms   drawing: %.2f ms   whole frame: %.2f ms   allocations over %d frames: %lld\n",
                normals * 1e3, run_drawn * 1e3, (advance + run_drawn) * 1e3, rounds, allocs);
    ok = bench_figure(formula_each, "objectShader2 formula per evaluation") && ok;
    ok = bench_figure(bare_each, "bare formula per evaluation") && ok;
    ok = bench_figure(run_drawn, "objectShader2 drawing") && ok;
    if (sink == 12345.678)
        std::printf(" ");
    for (section *s : {drawn, bare})
        section_release(s);
    model_release(torus);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    const bool quick = bench_short_mode(argc, argv);
    if (quick)
        FRAMES = 2, ROUNDS = 1;
    std::string dir;
    if (!bench_window("render_bench", WIDTH, HEIGHT, &dir))
        return 1;
    write_texture(dir + "/map.tga");
    write_texture(dir + "/metal.tga");
    const std::string models = TESSERA_BENCH_MODELS;
    demo_state.play_state = PLAY_LOADING;
    model *m = model_load((models + "/bench_torus.3ds").c_str(), 0);
    if (!m) {
        std::fprintf(stderr, "render_bench: cannot load the benchmark torus\n");
        return 1;
    }
    model_upload_tex(m, (dir + "/").c_str());
    size_t triangles = 0;
    for (const model_object &o : m->objects)
        triangles += o.faces.size();
    std::printf("benchmark torus: %zu triangles, %dx%d window, best of %d rounds of %d frames\n", triangles, WIDTH,
                HEIGHT, ROUNDS, FRAMES);
    view();
    bool ok = modes(m, dir, quick);
    model_release(m);
    ok = object_shader2(models, dir, quick ? 1 : 5) && ok;
    video_shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return ok ? 0 : 1;
}
