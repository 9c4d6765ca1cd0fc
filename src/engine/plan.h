// What a render of frames [first, last) must draw before its first frame.
// Every frame before it is advanced (its sections' CPU-side state moves), but
// only the frames whose pictures or GL settings reach the range are drawn:
// all the frames of a section that builds a picture over its frames (motion
// blur, the accumulation buffer) and still runs in a drawn frame, the last
// write of a render buffer a drawn frame reads, and the last frame of each
// section that leaves GL settings to the frames after it.
#pragma once

#include <string>
#include <vector>

struct render_plan {
    long first = 0, last = 0;          // the range
    std::vector<bool> drawn;           // frames before first that are drawn
    std::vector<std::string> reasons;  // one line per section that made some drawn

    long warm_drawn() const;
    long advanced() const { return first - warm_drawn(); }
    bool draws(long frame) const { return frame >= first || drawn[(size_t)frame]; }
};

// The plan of one range over the loaded sections of demo_state.
render_plan plan_range(long first, long last, float fps);

// Boundaries of n pieces of [first, last) whose costs are as alike as
// `cost` (seconds a frame, for the frames of [0, last)) says, each piece's
// warm-up counted too: what it draws, and `advance` seconds for each frame
// it only advances.
std::vector<long> plan_balanced_bounds(long first, long last, long n, const std::vector<double> &cost, double advance,
                                       float fps);
