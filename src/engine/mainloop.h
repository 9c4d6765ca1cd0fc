// The main loop: one waiting event or one frame per turn until quit is set.
#pragma once

#include <vector>

union SDL_Event;

void main_loop();

// A frame is drawn, or only advanced: its sections start and end, and their
// CPU-side state moves (formulas, simulations, the random generators, the
// beat), but nothing is drawn, read back or shown. A render passes through
// the frames before its range this way, drawing only those whose pictures
// later frames need.
enum class frame_mode { drawn, advanced };

void frame_step(frame_mode mode = frame_mode::drawn);
void timeline_frame(frame_mode mode = frame_mode::drawn);
void event_dispatch(const SDL_Event *event);
// Recorded frames step time by 1/record_fps, and so does their sound: after
// frame n has run, the offline mixer mixes exactly that frame's samples
// into `samples` (stereo, interleaved), so that the beat the next frames
// read comes from the music at their own time, however fast they are drawn.
void frame_sound(long n, std::vector<short> &samples);

// Written before the loading and main loop timing lines in debug mode.
extern const char debug_separator[];
