// What the harnesses of engine readers do before their first input: message
// boxes return at once, traces go nowhere (sanitizer reports and errors stay
// on standard error), and no error ends the process, whatever "debug" an
// input sets.
#pragma once

#include "core/messages.h"
#include "platform/platform.h"

#include <cstdio>

inline void fuzz_setup()
{
    platform_batch = true;
    std::freopen("/dev/null", "w", stdout);
    messages_set_fatal_hook([] { return false; });
}
