// Start-up and shutdown: the command line, the data directory, the scripts,
// and the services started and stopped in a fixed order.
#pragma once

// Path separator used to find the program's own directory.
constexpr char ARGS_PATH_SEPARATOR = '/';

// The on-screen font every production ships.
constexpr const char *ENGINE_FONT_PATH = "data/fonts/font.tga";

// Installs the section-type registry and the engine's shutdown as the hook of
// fatal errors; the first step of start-up.
void engine_prepare();
void args_read(int argc, char **argv);
void scripts_load();
void engine_init();
// Asked once the window is open, before anything is loaded or drawn; a false
// answer (after its own message) ends start-up with status 2.
extern bool (*engine_video_check)();
// Safe to call more than once, and before anything was started.
void engine_shutdown();

// The benchmark score, frames per second scaled: 0 when no time has passed.
float engine_bench_score();
