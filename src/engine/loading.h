// The loading phase: every section type's preload and every playable
// section's load, drawn by the "loading" section, ending with the first
// ready queue.
#pragma once

// False: the phase loads without drawing its screen (an offline render,
// which nobody watches and whose frames start after it).
extern bool loading_screen_drawn;

void loading_phase();
