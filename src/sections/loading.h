// The "loading" section type and the progress it shows.
#pragma once

// loaded_count / (preload_total + load_total), 0 before the first step.
float loading_progress();

void loading_load();
void loading_run();
void loading_release();
