// The loading phase: every section type's preload and every playable
// section's load, drawn by the "loading" section, ending with the first
// ready queue.
#pragma once

void loading_phase();

// loaded_count / (preload_total + load_total), 0 before the first step.
float loading_progress();

// The "loading" section type: a background, a foreground fading in with the
// progress, a border and a bar.
void loading_load();
void loading_run();
