// What the harnesses of engine readers do before their first input: message
// boxes return at once, traces go nowhere (sanitizer reports and errors stay
// on standard error), and no error ends the process, whatever "debug" an
// input sets.
#pragma once

#include "core/messages.h"
#include "platform/platform.h"

#include <cstdio>

// Once per process; harnesses call it at every input.
inline void fuzz_setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    platform_batch = true;
    std::freopen("/dev/null", "w", stdout);
    messages_set_fatal_hook([] { return false; });
}
