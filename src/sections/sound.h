// The "sound" section type.
#pragma once

void sound_load();
void sound_start();
void sound_advance();
void sound_end();
void sound_release();
