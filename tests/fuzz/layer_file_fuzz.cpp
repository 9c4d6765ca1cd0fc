// Fuzz entry: layer description text, parsed with a texture loader whose
// every load fails (no window), then every pass walked as the drawing code
// would.
#include "core/demo.h"
#include "fuzz_setup.h"
#include "models/layers.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_setup();
    demo_state.debug = 1;
    auto layers = layer_file_parse(reinterpret_cast<const char *>(data), size, "fuzz.lyr",
                                   [](const char *) { return -1; });
    int passes = 0;
    for (const model_layer *l = layers.get(); l; l = l->next.get())
        passes += l->mode >= 0 && l->mode <= RENDER_MODE_COUNT;
    return passes < 0;
}
