// The timeline clock: resets and the system clock in seconds.
#pragma once

// SDL's millisecond tick as 32-bit float seconds.
float clock_seconds();

void time_reset();
void timer_start();
