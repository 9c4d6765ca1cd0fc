// The engine's values of a spline key file spread over a duration, at the
// times given: one line a time, every channel with nine significant digits
// (enough to give back the float exactly). The browser test compares the
// page's curves with them.
//
//   spline_sample FILE DURATION TIME...
#include "core/messages.h"
#include "core/spline.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: spline_sample FILE DURATION TIME...\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    std::unique_ptr<spline> sp = spline_parse(text.data(), text.size(), argv[1]);
    if (!sp || sp->channels == 0) {
        std::fprintf(stderr, "spline_sample: '%s' holds no keys\n", argv[1]);
        return 1;
    }
    spline_set_duration(sp.get(), std::strtof(argv[2], nullptr));
    for (int i = 3; i < argc; i++) {
        float values[SPLINE_MAX_CHANNELS] = {};
        spline_interpolate(sp.get(), values, std::strtof(argv[i], nullptr));
        for (int c = 0; c < sp->channels; c++)
            std::printf("%s%.9g", c ? " " : "", values[c]);
        std::printf("\n");
    }
    return 0;
}
