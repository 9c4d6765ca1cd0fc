// Fuzz entry: profile bytes, as --profile-from reads them. A profile that
// reads has frames in order with finite, non-negative costs, and the cost
// given to any frame of a render is one of them.
#include "formats/profile_csv.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    std::vector<profile_frame> frames;
    std::string why;
    if (!profile_csv_read(bytes, "fuzz.csv", &frames, &why))
        return why.empty() || !frames.empty() ? (std::abort(), 0) : 0;
    if (frames.empty())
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
