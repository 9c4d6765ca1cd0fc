// The screen effects at 640 x 480 and at 1280 x 720: the time each type adds
// to a frame, in units of the floor (one viewport copy plus one textured
// full-viewport quad), next to what the passes its type prescribes cost
// (its copies and full-viewport quads, each timed alone). Every section is
// read from a script, loaded, started, advanced and run as the timeline
// would. Each part is timed alone, after the frame's background has been
// finished, so no figure is a difference of two noisy totals.
// Needs a display (xvfb-run). Figures are printed, never asserted.
//
//   effects_bench            both sizes, each in a process of its own
//   effects_bench W H        one size
//   effects_bench --short    a few frames at 320 x 240: does it still measure
#include "allocations.h"
#include "bench_check.h"
#include "bench_window.h"
#include "core/demo.h"
#include "core/script.h"
#include "core/section.h"
#include "core/spline.h"
#include "engine/engine.h"
#include "gfx/draw2d.h"
#include "gfx/rtt.h"
#include "gfx/texture.h"
#include "gfx/video.h"
#include "platform/platform.h"

#include <GL/glew.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>


namespace {

int FRAMES = 40;
int ROUNDS = 5;

// A type with the section text it is benchmarked with, and the copies and
// full-viewport quads its run makes with those settings.
struct effect_case {
    const char *type;
    std::string body;
    int copies, quads;
};

int background_slot = -1;

// What every frame draws before the effect: a picture over the viewport.
void background()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    viewport_update();
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    ortho_begin();
    tex_bind(background_slot);
    glColor4f(1, 1, 1, 1);
    draw_quad(quad_unit, quad_upright);
    ortho_end();
    glEnable(GL_DEPTH_TEST);
}

// Seconds per frame that `extra` takes over the background (timed alone,
// the median of a few rounds); allocations per frame go to *allocs.
template <class F> double frame_seconds(F &&extra, double *allocs = nullptr)
{
    return bench_part_seconds(background, extra, ROUNDS, FRAMES, allocs);
}

void call(section *s, section_callback section_type::*which)
{
    demo_state.current_section = s;
    (section_type_of(s).*which)();
    demo_state.current_section = nullptr;
}

int run_size(int width, int height)
{
    std::string dir;
    if (!bench_window("effects_bench", width, height, &dir, true))
        return 1;
    demo_state.bpm = 120;
    {
        // A 256 x 256 picture with detail everywhere.
        std::string t(18, '\0');
        t[2] = 2, t[12] = 0, t[13] = 1, t[14] = 0, t[15] = 1, t[16] = 24;
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++) {
                t += (char)(x ^ y);
                t += (char)(x * 3);
                t += (char)(y * 5);
            }
        std::ofstream(dir + "/picture.tga", std::ios::binary) << t;
        std::ofstream(dir + "/swirl.spl") << "0.5 0.5 0.4 8\n0.5 0.5 0.4 8\n";
        std::ofstream(dir + "/rect.spl") << "0 0 1 1\n0 0 1 1\n";
        std::ofstream(dir + "/colour.spl") << "0 0 0.3 1\n0 0 0.3 1\n";
        std::ofstream(dir + "/move.spl") << "1 1 20 10 0\n1 1 20 10 0\n";
    }
    demo_state.play_state = PLAY_LOADING;
    background_slot = tex_load_flagged((dir + "/picture.tga").c_str(), TEX_CLAMP);

    const effect_case cases[] = {
        {"efxAccum", "blend ONE ONE\nparam 2 0.3 0.3\n", 1, 2},
        {"efxBlackWhite", "param 0.5 0.5\n", 1, 1},
        {"efxBoxBlur", "param 4\n", 6, 6},
        {"efxColor", "param 1 1 1\n", 0, 0},
        {"efxDeform", "param 4 16 16\ncA " + dir + "/move.spl\n", 1, 1},
        {"efxFader", "param 1 0 0 0.5 1 0 0 0.5\n", 0, 1},
        {"efxFog", "param 1 1 1 1 0 1 10\n", 0, 0},
        {"efxGlow", "param 0.5 0.5 0.5 4 4\n", 8, 10},
        {"efxHighPassFilter", "sA red=0.5;green=0.5;blue=0.5;\nsB accum=4;\n", 1, 3},
        {"efxInverse", "", 0, 1},
        {"efxMotionBlur", "blend SRC_ALPHA ONE_MINUS_SRC_ALPHA\nparam 0.5 0.5\n", 1, 1},
        {"efxMotionBlurAccum", "param 0.8\n", 0, 3},
        {"efxRadialBlur", "blend SRC_ALPHA ONE\nparam 4 0 0.3 0.3 0.1 0.1 0.5 0.5 0.5 0.5\n", 1, 4},
        {"efxRadialGlow", "param 0.5 0.5 0.5 2 4 0 0.3 0.3 0.1 0.1 0.5 0.5 0.5 0.5\n", 3, 7},
        {"efxRenderMesh", "param 4 1 1\n", 1, 1},
        {"efxRenderMesh2", "sD u=(x+1)/2+0.02*sin(y*8+t);v=(y+1)/2;\nsC red=1;green=1;blue=1;alpha=1;\n", 1, 1},
        {"efxRepeat", "param 1 1 0 1 0 0 0.5 1 0 0 0.5\nsT efxFader\n", 0, 1},
        {"efxSwirl", "param 0 1 1\ncS " + dir + "/swirl.spl\n", 1, 1},
        {"efxViewport", "cR " + dir + "/rect.spl\ncC " + dir + "/colour.spl\n", 0, 1},
    };

    const double base = bench_part_seconds([] {}, background, ROUNDS, FRAMES);
    bool ok = bench_figure(base, "background");
    const double copy = frame_seconds([] {
                            tex_bind(screen_tex);
                            screen_copy();
                        });
    auto quad = [] {
        ortho_begin();
        tex_bind(screen_tex2);
        draw_screen_copy();
        ortho_end();
    };
    const double one_quad = frame_seconds(quad);
    const double floor = frame_seconds([&] {
                             tex_bind(screen_tex);
                             screen_copy();
                             quad();
                         });
    ok = bench_figure(copy, "copy") && bench_figure(one_quad, "quad") && bench_figure(floor, "floor") && ok;
    std::printf("%d x %d: background %.3f ms a frame; floor (copy + textured quad) %.3f ms = copy %.3f + quad %.3f\n",
                width, height, base * 1e3, floor * 1e3, copy * 1e3, one_quad * 1e3);
    // The grid types draw their quad as many small cells: the same copy
    // drawn undistorted through a grid of n x n cells shows what the cells
    // alone cost the rasterizer.
    for (int n : {20, 39, 40}) {
        const double grid = frame_seconds([n] {
                                tex_bind(screen_tex);
                                screen_copy();
                                ortho_begin();
                                const float cu = screen_viewport.copy_u, cv = screen_viewport.copy_v;
                                glBegin(GL_QUADS);
                                for (int i = 0; i < n; i++)
                                    for (int j = 0; j < n; j++)
                                        for (const auto &[a, b] : {std::pair{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}}) {
                                            glTexCoord2f(cu * (float)a / (float)n, cv * (float)b / (float)n);
                                            glVertex2f((float)a / (float)n, (float)b / (float)n);
                                        }
                                glEnd();
                                ortho_end();
                            });
        std::printf("  copy + the copy through %d x %d cells: %.3f ms = %.2f floor units\n", n, n, grid * 1e3,
                    grid / floor);
    }
    std::printf("%-20s %9s %12s %9s %14s %12s %14s\n", "type", "ms", "floor units", "copies", "quads", "prescribed",
                "cost / passes");
    for (const effect_case &c : cases) {
        const std::string script = std::string("[") + c.type + "]\nstart 0\nend 1000\nlayer 5\n" + c.body;
        section *before = demo_state.section_list;
        script_parse(script.c_str(), "bench");
        section *s = demo_state.section_list;
        if (s == before) {
            std::printf("%-20s not read\n", c.type);
            continue;
        }
        splines_bind(s);
        call(s, &section_type::preload);
        call(s, &section_type::load);
        call(s, &section_type::init);
        s->run_time = 0.13f;   // past the start: no first-frame or copy-skipping special case
        demo_state.time = 0.13f;
        double allocs = 0;
        const double t = frame_seconds(
            [&] {
                call(s, &section_type::advance);
                call(s, &section_type::run);
            },
            &allocs);
        ok = bench_figure(t, c.type) && ok;
        call(s, &section_type::end);
        const double prescribed = c.copies * copy + c.quads * one_quad;
        std::printf("%-20s %9.3f %12.2f %9d %14d %12.2f %14s%s\n", c.type, t * 1e3, t / floor, c.copies, c.quads,
                    prescribed / floor,
                    prescribed > 0 ? std::to_string(t / prescribed).substr(0, 4).c_str() : "-",
                    allocs > 0 ? "  (allocates)" : "");
    }
    video_shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (bench_short_mode(argc, argv)) {
        FRAMES = 2, ROUNDS = 1;
        return run_size(320, 240);
    }
    if (argc == 3)
        return run_size(std::atoi(argv[1]), std::atoi(argv[2]));
    // One process per size: a window and its render targets are made once.
    int status = 0;
    const char *const sizes[2][2] = {{"640", "480"}, {"1280", "720"}};
    for (const auto &size : sizes) {
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/proc/self/exe", argv[0], size[0], size[1], (char *)nullptr);
            _exit(127);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        status |= !WIFEXITED(st) || WEXITSTATUS(st) != 0;
        std::printf("\n");
    }
    return status;
}
