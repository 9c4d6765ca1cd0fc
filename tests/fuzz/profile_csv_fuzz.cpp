// Fuzz entry: profile bytes, as --profile-from reads them. A profile that
// reads has frames in order with finite, non-negative costs, and the cost
// given to any frame of a render is one of them.
#include "formats/profile_csv.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    std::vector<profile_frame> frames;
    std::vector<profile_row> rows;
    std::string why;
    if (!profile_csv_read(bytes, "fuzz.csv", &frames, &why, &rows))
        return why.empty() || !frames.empty() || !rows.empty() ? (std::abort(), 0) : 0;
    if (frames.empty() || rows.size() < frames.size())
        std::abort();
    // The frames are the rows summed.
    double sum_rows = 0, sum_frames = 0;
    for (const profile_row &r : rows)
        sum_rows += r.ms;
    for (const profile_frame &f : frames)
        sum_frames += f.ms;
    if (std::fabs(sum_rows - sum_frames) > 1e-6 * std::max(1.0, std::fabs(sum_rows)))
        std::abort();
    for (size_t i = 0; i < frames.size(); i++) {
        if (!std::isfinite(frames[i].ms) || frames[i].ms < 0 || !std::isfinite(frames[i].time))
            std::abort();
        if (i > 0 && frames[i].frame <= frames[i - 1].frame)
            std::abort();
    }
    for (double cost : profile_costs_at(frames, 40, frames[0].time, 25)) {
        bool found = false;
        for (const profile_frame &f : frames)
            found = found || f.ms == cost;
        if (!found)
            std::abort();
    }
    return 0;
}
