// The main loop: one waiting event or one frame per turn until quit is set.
#pragma once

union SDL_Event;

void main_loop();
void frame_step();
void timeline_frame();
void event_dispatch(const SDL_Event *event);

// Written before the loading and main loop timing lines in debug mode.
extern const char debug_separator[];
