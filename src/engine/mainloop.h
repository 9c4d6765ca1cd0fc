// The main loop: one waiting event or one frame per turn until quit is set.
#pragma once

#include <vector>

union SDL_Event;

void main_loop();
void frame_step();
void timeline_frame();
void event_dispatch(const SDL_Event *event);
// Recorded frames step time by 1/record_fps, and so does their sound: after
// frame n has run, the offline mixer mixes exactly that frame's samples
// into `samples` (stereo, interleaved), so that the beat the next frames
// read comes from the music at their own time, however fast they are drawn.
void frame_sound(long n, std::vector<short> &samples);

// Written before the loading and main loop timing lines in debug mode.
extern const char debug_separator[];
