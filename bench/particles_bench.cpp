// particleMatrix2 with 10,000 and 100,000 live particles at 640 x 480: the
// time a frame of the section takes per particle (one evaluation of its
// update formula each, and the drawing), against a floor written by hand in
// C++: the same arithmetic on the same particle records, the same quads
// submitted from one vertex array in one call. Allocations per frame are
// counted. Needs a display (xvfb-run). Figures are printed, never asserted.
//
// Figures on the two-core development machine (llvmpipe; a virtual machine
// whose speed drifts by 20-30 % from run to run), ns a particle, ours
// against the hand-written floor, over several runs:
//   update alone, additions and multiplications (2026-12-18, three runs):
//   2.2-3.0 against 2.6-3.2, 0.81-0.99x at 10,000 and 0.84-0.94x at
//   100,000 (goal 1.0x: met). The formula runs as machine code over the
//   particle arrays (expr/block_code): four particles at a time with AVX2
//   where the machine has it, then two (SSE2), then one; additions,
//   subtractions and products round alike at any width and no fused
//   multiply-add is used, so the bits are those of one at a time (the
//   block test compares them at every width). Two at a time only, the
//   same day: 0.93-1.03x (1.00-1.13x and 0.73-1.13x before that). Whole
//   chunks several at a time, a chunk checked for dead or unborn
//   particles two at a time. Before: 1.7-3.1x (the evaluator's passes
//   over the arrays, step by step), and 5.7-6.9x before the particles
//   were kept as arrays.
//   update with sin, cos and x^1.5: 15-21 against 35-41 (0.42-0.52x;
//   before SLEEF 0.43-0.70x); goal 0.5x: met at 10,000, at 100,000 in
//   most runs; on 2026-12-18 13.5-14.6 against 33.0-37.5 (0.39-0.41x at
//   both counts). sin and cos run through SLEEF's SSE2 forms (expr/vmath,
//   3.6 ns a lane against the C library's 11); x^1.5 (a power the same for
//   every particle and a whole number of halves) is a square root and a
//   product. With x^1.25, the general vector pow (SLEEF's, pinned to SSE2
//   without fused multiply-adds, within 1 ulp): 1.22-1.27x. SLEEF's pow
//   takes 29.6 ns a lane, the C library's 15.3 and our own former pow 16.5:
//   the accurate pow without fused multiply-adds is the slow one. It
//   stays: SLEEF's faster forms use fused multiply-adds where the machine
//   has them, and a farm's machines must draw the same bits; 2026-12-18:
//   1.19-1.21x.
//   update and drawing: 0.88-1.09x (the drawing dominates).
//   objectShader placement: 2.1-2.3 against 1.9-2.9 (0.85-1.10x; goal 1.5x: met),
//   machine code too; before the arrays and the machine code: 2.3-2.6x.
#include "allocations.h"
#include "bench_check.h"
#include "bench_window.h"
#include "core/demo.h"
#include "core/script.h"
#include "core/section.h"
#include "engine/engine.h"
#include "gfx/rtt.h"
#include "gfx/texture.h"
#include "gfx/video.h"
#include "formats/model_writer.h"
#include "platform/platform.h"
#include "sections/particles.h"
#include "sections/sprites.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Keeps the stores before it: the memory at p is taken to be read.
inline void benchmark_keep(const void *p)
{
    asm volatile("" : : "r"(p) : "memory");
}

int FRAMES = 20;
int ROUNDS = 5;

// With "life=0" the particles are updated but not drawn: the update alone.
const char *const update_formula = "x=px+px0*0.01;y=py+py0*0.01-age*0.001;z=pz+pz0*0.01;"
                                   "red=1;green=1-age*0.1;blue=0.5;alpha=0.8;size=0.02;";
// The same with sin, cos and pow in it, against a loop calling the C library;
// then with a power that is not a whole number of halves (the general pow).
const char *const trig_formula = "x=px+0.01*sin(px0*3+age);y=py+0.01*cos(py0*2-age);z=pz+pow(abs(pz0),1.5)*0.001;"
                                 "red=1;green=1-age*0.1;blue=0.5;alpha=0.8;size=0.02;";
const char *const trig_general_formula = "x=px+0.01*sin(px0*3+age);y=py+0.01*cos(py0*2-age);"
                                         "z=pz+pow(abs(pz0),1.25)*0.001;"
                                         "red=1;green=1-age*0.1;blue=0.5;alpha=0.8;size=0.02;";

void view()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(60, 640.0 / 480, 0.1, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0, 0, -5);
    glEnable(GL_TEXTURE_2D);
}

// Seconds per frame that `frame` takes in the benchmark's view (the median
// of a few rounds); allocations per frame go to *allocs.
template <class F> double frame_seconds(F &&frame, double *allocs)
{
    return bench_part_seconds(view, frame, ROUNDS, FRAMES, allocs);
}

void call(section *s, section_callback section_type::*which)
{
    demo_state.current_section = s;
    (section_type_of(s).*which)();
    demo_state.current_section = nullptr;
}

// The floor: the update formula written in C++ over the same particle
// arrays, then every live particle's quad into one array and one draw call.
struct floor_system {
    bool drawn = true;
    bool trig = false;   // the formula with sin, cos and pow
    double power = 1.5;
    particle_list particles;
    std::vector<sprite_vertex> vertices;

    void frame(double now)
    {
        update(now);
        draw();
    }

    void update(double now)
    {
        particle_list &l = particles;
        double *x = l.field(PF_X), *y = l.field(PF_Y), *z = l.field(PF_Z);
        const double *x0 = l.field(PF_X0), *y0 = l.field(PF_Y0), *z0 = l.field(PF_Z0), *birth = l.field(PF_BIRTH);
        double *red = l.field(PF_RED), *green = l.field(PF_GREEN), *blue = l.field(PF_BLUE);
        double *alpha = l.field(PF_ALPHA), *size = l.field(PF_SIZE), *life = l.field(PF_LIFE);
        const size_t n = l.size();
        for (size_t i = 0; i < n; i++) {
            const double age = now - birth[i];
            if (life[i] < 0 || age < 0)
                continue;
            if (trig) {
                x[i] = x[i] + 0.01 * std::sin(x0[i] * 3 + age);
                y[i] = y[i] + 0.01 * std::cos(y0[i] * 2 - age);
                z[i] = z[i] + std::pow(std::fabs(z0[i]), power) * 0.001;
            } else {
                x[i] = x[i] + x0[i] * 0.01;
                y[i] = y[i] + y0[i] * 0.01 - age * 0.001;
                z[i] = z[i] + z0[i] * 0.01;
            }
            red[i] = 1;
            green[i] = 1 - age * 0.1;
            blue[i] = 0.5;
            alpha[i] = 0.8;
            size[i] = 0.02;
            life[i] = drawn ? 10 - age : 0;
        }
    }

    void draw()
    {
        tex_bind(rtt_buffer[0]);
        const billboard_axes axes = billboard_axes_current();
        const particle_list &l = particles;
        const double *x = l.field(PF_X), *y = l.field(PF_Y), *z = l.field(PF_Z);
        const double *red = l.field(PF_RED), *green = l.field(PF_GREEN), *blue = l.field(PF_BLUE);
        const double *alpha = l.field(PF_ALPHA), *size = l.field(PF_SIZE), *life = l.field(PF_LIFE);
        vertices.resize(l.size() * 4);
        size_t n = 0;
        for (size_t i = 0; i < l.size(); i++) {
            if (!(life[i] > 0))
                continue;
            vec3 r, u;
            vec3_scale(&axes.right, (float)(size[i] * screen_aspect), &r);
            vec3_scale(&axes.up, (float)size[i], &u);
            const float colour[4] = {(float)red[i], (float)green[i], (float)blue[i], (float)alpha[i]};
            const double at[3] = {x[i], y[i], z[i]};
            sprite_quad(&vertices[n], at, r, u, sprite_coords, colour);
            n += 4;
        }
        sprite_vertices_draw(vertices.data(), 0, n);
    }
};

} // namespace

int main(int argc, char **argv)
{
    const bool quick = bench_short_mode(argc, argv);
    if (quick)
        FRAMES = 2, ROUNDS = 1;
    bool ok = true;
    std::string dir;
    if (!bench_window("particles_bench", 640, 480, &dir))
        return 1;
    gen_scene scene;
    scene.objects.push_back(make_sphere("emitter", 1, 32, 16));
    std::ofstream(dir + "/emitter.3ds", std::ios::binary) << write_3ds(scene);
    demo_state.play_state = PLAY_LOADING;

    std::printf("particleMatrix2 at 640 x 480, %slife=10-age; (or life=0;)\n", update_formula);
    std::printf("%9s %-22s %12s %12s %8s %12s %12s\n", "particles", "frame", "ours ns/p", "floor ns/p", "ratio",
                "ours allocs", "floor allocs");
    for (int count : quick ? std::vector<int>{1000} : std::vector<int>{10000, 100000})
    for (int kind : {0, 1, 2, 3}) {
        // 0: the update alone, 1: drawn too, 2: the update with sin, cos and
        // pow (x^1.5), 3: the same with x^1.25.
        const bool drawn = kind == 1, trig = kind >= 2;
        const std::string script = "[particleMatrix2]\nstart 0\nend 1000\nblend SRC_ALPHA ONE\nparam 0 1\nsM " + dir +
                                   "/emitter.3ds\nsG rate=0;initialParticles=" + std::to_string(count) +
                                   ";\nsU " + (kind == 3 ? trig_general_formula : trig ? trig_formula : update_formula) + "\nsU " + (drawn ? "life=10-age;" : "life=0;") + "\nsU a=0;\nsU a=0;\nsU a=0;\n"
                                   "sP tx=0;ty=0;tz=0;\nsP rx=0;ry=0;rz=0;\nsP sx=1;sy=1;sz=1;\n";
        script_parse(script.c_str(), "bench.kvx");
        section *s = demo_state.section_list;
        call(s, &section_type::load);
        call(s, &section_type::init);
        auto *d = static_cast<particle_system_vars *>(s->vars);
        if (!d)
            return 1;
        float now = 0;
        demo_state.time_step = 0;
        auto ours = [&] {
            s->run_time = now;
            now += 0.0001f;
            call(s, &section_type::advance);
            call(s, &section_type::run);
        };
        view();
        ours();   // the first frame births them
        if (d->particles.size() != (size_t)count) {
            std::fprintf(stderr, "particles_bench: %zu particles instead of %d\n", d->particles.size(), count);
            return 1;
        }
        floor_system f;
        f.drawn = drawn;
        f.trig = trig;
        f.power = kind == 3 ? 1.25 : 1.5;
        f.particles = d->particles;
        double t_floor = 0;
        auto hand = [&] {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE);
            glDisable(GL_DEPTH_TEST);
            tex_set_flags(rtt_buffer[0], TEX_MODULATE);
            f.frame(t_floor);
            tex_set_flags(rtt_buffer[0], 0);
            t_floor += 0.0001;
            glEnable(GL_DEPTH_TEST);
            glDisable(GL_BLEND);
        };
        double a_ours = 0, a_floor = 0;
        const double t_ours = frame_seconds(ours, &a_ours);
        const double t_hand = frame_seconds(hand, &a_floor);
        ok = bench_figure(t_ours, "particleMatrix2 frame") && bench_figure(t_hand, "hand-written frame") && ok;
        if (!trig)
            std::printf("%9d %-22s %12.1f %12.1f %8.2f %12.2f %12.2f\n", count,
                        drawn ? "update and drawing" : "update (life 0)", t_ours * 1e9 / count, t_hand * 1e9 / count,
                        t_ours / t_hand, a_ours, a_floor);
        if (!drawn) {
            // The update alone: the section's advance (births at rate 0,
            // the placement, the update formula over every particle)
            // against the hand-written loop.
            auto advance = [&] {
                s->run_time = now;
                now += 0.0001f;
                call(s, &section_type::advance);
            };
            auto update = [&] {
                f.update(t_floor);
                t_floor += 0.0001;
            };
            const double u_ours = frame_seconds(advance, &a_ours);
            const double u_hand = frame_seconds(update, &a_floor);
            ok = bench_figure(u_ours, "particleMatrix2 update") && bench_figure(u_hand, "hand-written update") && ok;
            std::printf("%9d %-22s %12.1f %12.1f %8.2f %12.2f %12.2f\n", count,
                        kind == 3 ? "update sin cos x^1.25" : trig ? "update sin cos x^1.5" : "update alone",
                        u_ours * 1e9 / count,
                        u_hand * 1e9 / count, u_ours / u_hand, a_ours, a_floor);
        }
        call(s, &section_type::end);
        section_release(s);
    }

    // objectShader's placement, one evaluation per position vertex, against
    // the same arithmetic written by hand into the same arrays.
    {
        gen_scene positions;
        positions.objects.push_back(make_sphere("positions", 1, quick ? 20 : 100, quick ? 10 : 99));
        std::ofstream(dir + "/positions.3ds", std::ios::binary) << write_3ds(positions);
        std::ofstream(dir + "/plain.lyr") << "{\nmode flat\ncolor 1 1 1 1\n}\n";
        const std::string script = "[objectShader]\nstart 0\nend 1000\nfClearDepth 0\nsDir " + dir +
                                   "/\nsModel emitter.3ds\nsLayers " + dir + "/plain.lyr\nsPositions " + dir +
                                   "/positions.3ds\nsPlace tx=0;ty=0;tz=0;rx=n*7;ry=t*90+n*13;rz=0;\n"
                                   "sPlace sx=0.15;sy=0.15;\nsPlace sz=0.15;\n"
                                   "sAll tx=0;ty=0;tz=0;rx=0;ry=0;rz=0;\nsAll sx=1;sy=1;sz=1;\nsAll\n";
        script_parse(script.c_str(), "bench.kvx");
        section *s = demo_state.section_list;
        call(s, &section_type::load);
        call(s, &section_type::init);
        if (!s->vars) {
            std::fprintf(stderr, "particles_bench: the objectShader did not load\n");
            return 1;
        }
        const size_t count = positions.objects[0].points.size();
        float now = 0;
        auto advance = [&] {
            s->run_time = now;
            now += 0.0001f;
            call(s, &section_type::advance);
        };
        std::vector<double> placed[9];
        for (auto &v : placed)
            v.resize(count);
        double whole[9];
        double t_hand = 0;
        auto hand = [&] {
            const double all[9] = {0, 0, 0, 0, 0, 0, 1, 1, 1};
            std::copy_n(all, 9, whole);
            for (size_t j = 0; j < count; j++) {
                const double n = (double)(j + 1);
                placed[0][j] = 0;
                placed[1][j] = 0;
                placed[2][j] = 0;
                placed[3][j] = n * 7;
                placed[4][j] = t_hand * 90 + n * 13;
                placed[5][j] = 0;
                placed[6][j] = 0.15;
                placed[7][j] = 0.15;
                placed[8][j] = 0.15;
            }
            benchmark_keep(whole);
            benchmark_keep(placed[4].data());
            t_hand += 0.0001;
        };
        double a_ours = 0, a_floor = 0;
        const double u_ours = frame_seconds(advance, &a_ours);
        const double u_hand = frame_seconds(hand, &a_floor);
        ok = bench_figure(u_ours, "objectShader placement") && bench_figure(u_hand, "hand-written placement") && ok;
        std::printf("\nobjectShader, rx=n*7;ry=t*90+n*13; and constants, one placement per position vertex\n");
        std::printf("%9s %-22s %12s %12s %8s %12s %12s\n", "vertices", "frame", "ours ns/v", "floor ns/v", "ratio",
                    "ours allocs", "floor allocs");
        std::printf("%9zu %-22s %12.1f %12.1f %8.2f %12.2f %12.2f\n", count, "placement", u_ours * 1e9 / (double)count,
                    u_hand * 1e9 / (double)count, u_ours / u_hand, a_ours, a_floor);
        call(s, &section_type::end);
        section_release(s);
    }
    std::filesystem::remove_all(dir);
    video_shutdown();
    return ok ? 0 : 1;
}
