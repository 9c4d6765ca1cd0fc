// What every benchmark shares so that it cannot rot unnoticed: a short mode
// (--short: a handful of iterations, as the test suite runs each benchmark
// once) and the check of each figure it prints. A figure of zero or below
// says that nothing was measured; the benchmark then ends with status 1.
#pragma once

#include <cstdio>
#include <cstring>

// True when the command line asks for the short mode.
inline bool bench_short_mode(int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "--short") == 0)
            return true;
    return false;
}

// The same, taking "--short" out of the arguments, for benchmarks that
// read the others by position.
inline bool bench_take_short_mode(int *argc, char **argv)
{
    bool found = false;
    int kept = 1;
    for (int i = 1; i < *argc; i++) {
        if (std::strcmp(argv[i], "--short") == 0)
            found = true;
        else
            argv[kept++] = argv[i];
    }
    *argc = kept;
    argv[kept] = nullptr;
    return found;
}

// False, after saying which, when a figure measured nothing.
inline bool bench_figure(double value, const char *what)
{
    if (value > 0)
        return true;
    std::fprintf(stderr, "benchmark: %s measured nothing (%g)\n", what, value);
    return false;
}
