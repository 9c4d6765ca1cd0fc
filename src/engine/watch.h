// Live reload from disk: the data directory tree is watched with inotify by a
// thread of its own; between frames, once a burst of saves has settled,
// every changed script has its changed sections replaced in place (through
// the editor's machinery), every changed picture is loaded again into the
// slot that holds it, and every section that names another changed file
// (model, layer file, spline, shader source, music) is loaded again. A
// failure keeps the last good version running and is shown at the bottom of
// the frame until the file is fixed. When nothing changes a frame costs one
// atomic read.
#pragma once

#include <string>
#include <vector>

// Watching is asked for on the command line (--watch); debug mode watches too.
extern bool watch_requested;
// --watch-assets: every file but the scripts, whose changes come another way
// (an editor sends them through the slave protocol). A section is then made
// again from its own text when a file it names changes.
extern bool watch_assets_only;

// Starts watching the current directory (the data directory, after start-up);
// false after a message when inotify cannot be used.
bool watch_start();
void watch_stop();
bool watch_active();
// Between frames: reloads what changed.
void watch_frame();
// The reload errors in a box at the bottom of the frame.
void watch_overlay();

struct watch_error {
    std::string file;
    int line;              // 0: the file as a whole
    std::string message;
};
const std::vector<watch_error> &watch_errors();
