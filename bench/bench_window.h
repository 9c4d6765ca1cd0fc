// The start of an in-process benchmark that draws: the engine prepared with
// its defaults (debug on, no waiting for a person), a window of the given
// size without a band, and a scratch directory for its files.
#pragma once

#include "core/demo.h"
#include "engine/engine.h"
#include "gfx/video.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <string>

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
