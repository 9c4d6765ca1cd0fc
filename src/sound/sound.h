// The sound system as the rest of the engine sees it: start and stop, pause
// and resume with playback, the per-frame update, and the published state.
#pragma once

// The beat level published by the sound section that ran last in the frame:
// 1 on a detected beat, falling back towards 0. Formulas read it as "beat".
extern float beat;

void sound_init();
void sound_close();
void sound_pause_all();
void sound_resume_all();
void sound_update();

// Share of wall time spent mixing, in percent, and the channels playing.
float sound_cpu_usage();
int sound_channels_playing();
