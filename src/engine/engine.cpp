// Start-up and shutdown of the engine: the data directory, the defaults, the
// scripts, and the services in the order that later steps rely on.
#include "engine/engine.h"
#include "engine/profile.h"

#include "gfx/draw2d.h"
#include "gfx/video.h"
#include "core/demo.h"
#include "engine/loading.h"
#include "engine/registry.h"
#include "core/messages.h"
#include "core/script.h"
#include "core/section.h"
#include "engine/timeline.h"
#include "engine/reload.h"
#include "remote/events.h"
#include "engine/slave.h"
#include "sound/sound.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

bool shutdown_before_exit()
{
    engine_shutdown();
    return true;
}

} // namespace

void engine_prepare()
{
    registry_install();
    messages_set_fatal_hook(shutdown_before_exit);
}

void args_read(int argc, char **argv)
{
    demo_state.argc = argc;
    demo_state.argv = argv;
    if (argc > 1) {
        demo_state.data_dir = argv[1];
        return;
    }
    const char *program = (argc > 0 && argv[0]) ? argv[0] : "";
    const char *sep = std::strrchr(program, ARGS_PATH_SEPARATOR);
    if (!sep)
        demo_state.data_dir = ".";
    else if (sep == program)
        demo_state.data_dir = "/";   // a program in the root directory
    else
        demo_state.data_dir.assign(program, sep - program);
}

void scripts_load()
{
    vars_default();
    dkernel_trace("dkernel: variables inited to default state.\n");
    gl_vars_default();
    dkernel_trace("OpenGL environment created.\n");
    // Playing (and recording) whatever lies under the current directory
    // instead of the production asked for would surprise everybody.
    if (chdir(demo_state.data_dir.c_str()) != 0) {
        dkernel_error("Cannot enter the data directory '%s': %s", demo_state.data_dir.c_str(), std::strerror(errno));
        return;
    }
    script_walk(".");
    dkernel_trace("Scripts loaded\n");
}

bool (*engine_video_check)() = nullptr;

void engine_init()
{
    video_init();
    if (!video_is_open()) {
        // Debug mode returns from the error, but nothing can be drawn or
        // loaded without a window: start-up ends here with its message.
        engine_shutdown();
        std::exit(1);
    }
    if (engine_video_check && !engine_video_check()) {
        engine_shutdown();
        std::exit(2);
    }
    if (FE_Open() < 0)
        dkernel_error("%s", FE_LastError());
    if (demo_state.sound)
        sound_init();
    if (demo_state.slave)
        slave_start();
    time_reset();
    loading_phase();
    font_load(&overlay_font, overlay_charset, 16, 16, ENGINE_FONT_PATH);
    timer_start();
}

float engine_bench_score()
{
    if (demo_state.time <= 0)
        return 0;
    return (float)demo_state.frame_count / demo_state.time * 166.66667f;
}

void engine_shutdown()
{
    // The profile's last GPU figures are read while the GL is still there.
    profile_close();
    // Sections give back their textures, programs and streams while the
    // window and the sound device are still open.
    reload_stop();
    for (section *s = demo_state.section_list; s; s = s->next)
        section_release(s);
    if (demo_state.sound)
        sound_close();
    video_shutdown();
    slave_stop();
    if (demo_state.bench && demo_state.time > 0) {
        std::printf("Score: %.2f\n", engine_bench_score());
        std::fflush(stdout);
    }
    SDL_Quit();
}
