// The production's markers (its tempo file) as the engine uses them: a
// place to start playback at, and places the debug keys jump between.
#pragma once

#include <string>

// A start given as seconds ("12.5") or as a marker's name; false with a
// reason when it is neither. Reads the tempo file of the current directory
// (the data directory) for a name.
bool marker_start_time(const std::string &given, double *seconds, std::string *why);

// Moves the timeline to the marker before (direction -1) or after (+1) the
// current time; false, with the reason printed, when there is none.
bool marker_jump(int direction);
