// Rendering a production offline into one video file: the timeline steps
// exactly 1/fps a frame, the frames are read back without stalling the GL
// and handed to an ffmpeg process, and the soundtrack is mixed in step with
// the frames and muxed in at the end. The file appears under its name only
// when it is complete.
#pragma once

#include "formats/profile_csv.h"

#include <string>
#include <vector>

struct render_options {
    bool active = false;          // --render given
    std::string output;           // absolute path
    double fps = 0;               // 0: the production's record_fps
    int width = 0, height = 0;    // 0: the production's window size
    long first = 0, last = -1;    // frames [first, last); -1: to the end
    std::string codec = "h264";   // h264 or ffv1 (lossless)
    int quality = -1;             // h264: constant rate factor 0..51 (default 18)
    std::string preset = "veryfast";   // h264: the x264 speed preset
    bool audio = true;            // a soundtrack in the file
    bool audio_only = false;      // only the soundtrack
    bool quiet = false;           // no progress bar
    bool progress_lines = false;  // progress as a line every quarter second (for a program reading it)
    int plan = 0;                 // --plan N: print the warm-up plan of N pieces, render nothing
    bool balance = false;         // --balance: --plan's pieces take alike, timed on a sample of frames
    std::string profile_from;     // --profile-from FILE: with --balance, each frame's cost from a profile
};

extern render_options render;
// --profile-from's frames, read before the scripts.
extern std::vector<profile_frame> render_profile;

// Reads the render option at argv[*i] (and its value, advancing *i). 1: it
// was one; 0: not a render option; -1: a bad value (message printed).
int render_option(int argc, char **argv, int *i);
// Checks what can be checked before the scripts are read (values that fit
// together, an encoder, a writable place for the file); false after a message.
bool render_check_options();
// After the scripts: the range against the production, the engine's settings
// for an offline run, and a virtual display when there is none. False after
// a message.
bool render_prepare();
// Once the window is open: whether the GL serves the frame size.
bool render_check_video();
// After start-up: renders the frames and writes the file (or prints the
// plan). The exit status.
int render_run();
// Frames the timeline plays from demo_start to demo_end at this rate.
long production_frames(float fps);
