// Fuzz entry: script text through the parser, in debug mode so that every
// error returns; the sections it makes are freed after each input.
#include "core/demo.h"
#include "core/script.h"
#include "core/section.h"
#include "platform/platform.h"

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        platform_batch = true;
        std::freopen("/dev/null", "w", stderr);
        std::freopen("/dev/null", "w", stdout);
        return true;
    }();
    (void)once;
    vars_default();
    demo_state.debug = 1;
    std::string text(reinterpret_cast<const char *>(data), size);
    script_parse(text.c_str(), "fuzz.kvx");
    while (section *s = demo_state.section_list) {
        demo_state.section_list = s->next;
        delete s;
    }
    return 0;
}
