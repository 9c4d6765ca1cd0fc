// Reading back a profile written by --profile: the CSV
// "frame,time,id,type,cpu_ms,gpu_ms", a row per drawn frame and section.
// The farm's planner takes a frame's cost from it.
#pragma once

#include <string>
#include <vector>

// One profiled frame: its time on the timeline and what its sections took
// (the larger of CPU and GPU for each, summed), in milliseconds.
struct profile_frame {
    long frame = 0;
    double time = 0;
    double ms = 0;
};

// One row: a section in a frame (ms the larger of its CPU and GPU times).
struct profile_row {
    long frame = 0;
    double time = 0;
    std::string id;
    double ms = 0;
};

// The frames in the order of their rows, and with `rows` every row; false
// with the reason ("FILE:LINE: ...") when the text is not such a profile or
// holds no row.
bool profile_csv_read(const std::string &text, const std::string &name, std::vector<profile_frame> *frames,
                      std::string *why, std::vector<profile_row> *rows = nullptr);

// The cost of the profiled frame nearest in time to each of `count` frames
// at `fps` from `start` (milliseconds); frames must not be empty.
std::vector<double> profile_costs_at(const std::vector<profile_frame> &frames, long count, double start, double fps);
