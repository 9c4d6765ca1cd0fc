// The sound system's entry points. This build has no mixer yet: nothing
// plays, no channel is busy and the beat stays 0.
#include "sound/sound.h"

float beat = 0;

void sound_init() {}
void sound_close() {}
void sound_pause_all() {}
void sound_resume_all() {}
void sound_update() {}

float sound_cpu_usage()
{
    return 0;
}

int sound_channels_playing()
{
    return 0;
}
