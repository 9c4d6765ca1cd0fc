// Fuzz entry: editor requests through field splitting and the command
// operations (section edits need a window and are left to the end-to-end
// tests).
#include "core/demo.h"
#include "fuzz_setup.h"
#include "engine/slave.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_setup();
    demo_state.debug = 1;
    demo_state.sound = 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    for (int n = 1; n <= 6; n++)
        request_field(text.c_str(), n);
    if (request_field(text.c_str(), 2) == "command" && request_field(text.c_str(), 3) != "restart")
        command_execute(text.c_str());
    return 0;
}
