// In the sanitized build, the test program's own leaks are looked for after
// its last test and judged as those of the programs it starts: a block kept
// by code of ours fails the run (the GL driver's blocks, whose stacks end at
// the allocator, do not).
#include "process.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

#include <cstdio>
#include <unistd.h>

namespace {

class leak_judge : public testing::Environment {
public:
    void TearDown() override
    {
        std::fflush(stderr);
        FILE *report = std::tmpfile();
        if (!report)
            return;
        const int saved = dup(2);
        dup2(fileno(report), 2);
        __lsan_do_recoverable_leak_check();
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        std::string text;
        std::rewind(report);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, report)) > 0)
            text.append(buffer, n);
        std::fclose(report);
        leaks_judged(text, "the test program");
    }
};

testing::Environment *const registered = testing::AddGlobalTestEnvironment(new leak_judge);

} // namespace
#endif
