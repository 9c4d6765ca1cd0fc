// Time keeping of the timeline: reset to the start and the system clock.
#include "kernel/timeline.h"

#include "kernel/demo.h"
#include "models/vecmath.h"

#include <SDL.h>

float clock_seconds()
{
    return (float)SDL_GetTicks() * 0.001f;
}

void time_reset()
{
    demo_state.time = demo_state.demo_start;
    demo_state.time_step = 0;
    demo_state.frame_time = 0;
    demo_state.fps_time = 0;
    demo_state.fps_value = 0;
    demo_state.frame_count = 0;
    demo_state.fps_frames = 0;
    demo_state.quit = 0;
    rand_seed(0, 0);
}

void timer_start()
{
    demo_state.last_tick = clock_seconds();
}
