// Fuzz entry: spline key text, then evaluation across and beyond its span.
#include "core/demo.h"
#include "fuzz_setup.h"
#include "core/spline.h"

#include <cstdint>
#include <string>

// Parses the input, gives the result a duration and interpolates it at five fixed times, from -1
// to 100.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_setup();
    demo_state.debug = 1;
    std::string text(reinterpret_cast<const char *>(data), size);
    std::unique_ptr<spline> sp = spline_parse(text.data(), text.size(), "fuzz.spl");
    // A size of 14 gives duration 0 and 15 gives 2, so zero-length splines are tried too.
    spline_set_duration(sp.get(), size % 7 == 0 ? 0.0f : (float)(size % 13));
    float values[SPLINE_MAX_CHANNELS];
    for (float t : {-1.0f, 0.0f, 0.5f, 3.0f, 100.0f})
        spline_interpolate(sp.get(), values, t);
    return 0;
}
