// The start of an in-process benchmark that draws: the engine prepared with
// its defaults (debug on, no waiting for a person), a window of the given
// size without a band, and a scratch directory for its files.
#pragma once

#include "allocations.h"
#include "bench_check.h"
#include "core/demo.h"
#include "engine/engine.h"
#include "gfx/video.h"
#include "platform/platform.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// False, after a message naming the benchmark, when no window can open or
// no scratch directory can be made. `accum` asks for an accumulation buffer.
inline bool bench_window(const char *name, int width, int height, std::string *scratch, bool accum = false)
{
    engine_prepare();
    platform_batch = true;
    vars_default();
    gl_vars_default();
    demo_state.debug = 1;
    demo_state.gl_width = width;
    demo_state.gl_height = height;
    demo_state.gl_fullscreen = 0;
    demo_state.gl_panoramic = 0;
    demo_state.gl_accum = accum ? 1 : 0;
    video_init();
    if (!video_is_open()) {
        std::fprintf(stderr, "%s: no window (run under xvfb-run)\n", name);
        return false;
    }
    const std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
    std::string buffer = pattern;
    if (!mkdtemp(buffer.data())) {
        std::fprintf(stderr, "%s: cannot make a scratch directory\n", name);
        return false;
    }
    *scratch = buffer;
    return true;
}

// Seconds per frame of `prepare` then `frame`, each frame finished by the GL,
// the best of `rounds` rounds of `frames` frames (one frame first, unmeasured);
// allocations per frame of the last round go to *allocs when asked for.
template <class P, class F>
double bench_frame_seconds(P &&prepare, F &&frame, int rounds, int frames, double *allocs = nullptr)
{
    using clock_type = std::chrono::steady_clock;
    double best = 1e9;
    prepare();
    frame();
    glFinish();
    long long a0 = 0;
    for (int r = 0; r < rounds; r++) {
        a0 = allocations.load();
        const auto t0 = clock_type::now();
        for (int i = 0; i < frames; i++) {
            prepare();
            frame();
            glFinish();
        }
        best = std::min(best, std::chrono::duration<double>(clock_type::now() - t0).count() / frames);
    }
    if (allocs)
        *allocs = (double)(allocations.load() - a0) / frames;
    return best;
}

// Seconds per frame that `measured` alone takes: each frame's `prepare` is
// drawn and finished before the clock runs, and `measured` is finished by
// the GL before it stops, so the figure is the part's own time and never a
// difference of two noisy totals. The median of `rounds` rounds of `frames`
// frames (one frame first, unmeasured); allocations per frame of `measured`
// in the last round go to *allocs when asked for.
template <class P, class F>
double bench_part_seconds(P &&prepare, F &&measured, int rounds, int frames, double *allocs = nullptr)
{
    using clock_type = std::chrono::steady_clock;
    std::vector<double> per_round;
    prepare();
    measured();
    glFinish();
    long long counted = 0;
    for (int r = 0; r < rounds; r++) {
        double total = 0;
        counted = 0;
        for (int i = 0; i < frames; i++) {
            prepare();
            glFinish();
            const long long a0 = allocations.load();
            const auto t0 = clock_type::now();
            measured();
            glFinish();
            total += std::chrono::duration<double>(clock_type::now() - t0).count();
            counted += allocations.load() - a0;
        }
        per_round.push_back(total / frames);
    }
    if (allocs)
        *allocs = (double)counted / frames;
    std::sort(per_round.begin(), per_round.end());
    return per_round[per_round.size() / 2];
}
