// Live reload from disk: between frames, every changed script has its
// changed sections replaced in place (through the section life cycle the
// slave protocol uses), every changed picture is loaded again into the slot
// that holds it, and every section that names another changed file (model,
// layer file, spline, shader source, music) is loaded again. A failure keeps
// the last good version running and is shown at the bottom of the frame
// until the file is fixed.
#pragma once

#include <string>
#include <vector>

struct reload_options {
    bool requested = false;     // --watch (debug mode reloads too)
    bool assets_only = false;   // --watch-assets: every file but the scripts, whose changes come
                                // another way (an editor sends them through the slave protocol); a
                                // section is then made again from its own text when a file it names changes
};
extern reload_options live_reload;

// Remembers what every script holds and starts watching; false after a
// message when the directory cannot be watched.
bool reload_start();
void reload_stop();
// Between frames: reloads what changed.
void reload_frame();
// The reload errors in a box at the bottom of the frame.
void reload_overlay();

struct reload_error {
    std::string file;
    int line;              // 0: the file as a whole
    std::string message;
};
const std::vector<reload_error> &reload_errors();
