// The sound system as the engine sees it: start and stop, pause and resume
// with playback, the per-frame update, the beat detector of the "sound"
// sections, and the published beat level.
#pragma once

constexpr int BEAT_HISTORY = 512;

// The beat level published by the sound section that ran last in the frame:
// 1 on a detected beat, falling back towards 0. Formulas read it as "beat".
extern float beat;

// Opens the sound layer: an audio device, or with `offline` set before, the
// mixer alone, which mixes only when the timeline asks (mix_render).
void sound_init();
void sound_close();
extern bool sound_offline;
void sound_pause_all();
void sound_resume_all();
void sound_update();
const char *sound_error_name(int code);

// Share of wall time spent mixing, in percent, and the channels playing.
float sound_cpu_usage();
int sound_channels_playing();

// The beat detector's state of one sound section.
struct beat_detector {
    float energy_history[BEAT_HISTORY];
    float history_init;
    float beat_threshold;
    float beat_decay;
    float beat_value;
    int history_count;
};

void beat_reset(beat_detector *d, float history_init, float threshold, float decay);
// One frame: the 512-band spectrum and the seconds the timeline advanced.
// Returns the section's beat value.
float beat_detect(beat_detector *d, const float *spectrum, float time_step);
