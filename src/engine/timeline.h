// The timeline: the ready queue and the active list, their rebuild, the
// clock, the frame-rate meter and the playback operations.
#pragma once

struct section;

// SDL's millisecond tick as 32-bit float seconds.
float clock_seconds();

void time_reset();
void timer_start();
void time_advance();
void time_idle();
void fps_update(float dt);

// Inserts before the first queued section whose start is >= its own.
void ready_queue_insert(section *s);
// Inserts before the first active section whose layer is >= its own.
void active_list_insert(section *s);
// Ends the sections whose time is over.
void timeline_end_due();
// Starts the due sections of the ready queue; skips those already over.
void timeline_start_due();
// Ends every active section and queues every section still to come.
void timeline_rebuild();

void playback_play();
void playback_pause();
void playback_rewind();
void playback_forward();
void playback_restart();
