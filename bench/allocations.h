// Counts every allocation of the process (include in one file of a
// benchmark): how many, and the bytes live now and at their peak, so that a
// load's peak and what it keeps can be read and a frame shown to allocate
// nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

// GCC cannot see that the pointer freed is the one malloc gave.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long long> live_bytes{0}, peak_bytes{0}, allocations{0};
}

void *operator new(size_t n)
{
    void *p = std::malloc(n + 16);
    if (!p)
        throw std::bad_alloc();
    *static_cast<size_t *>(p) = n;
    allocations++;
    long long now = live_bytes += (long long)n;
    long long peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char *>(p) + 16;
}

void operator delete(void *p) noexcept
{
    if (!p)
        return;
    char *base = static_cast<char *>(p) - 16;
    live_bytes -= (long long)*reinterpret_cast<size_t *>(base);
    std::free(base);
}

void operator delete(void *p, size_t) noexcept { operator delete(p); }
void *operator new[](size_t n) { return operator new(n); }
void operator delete[](void *p) noexcept { operator delete(p); }
void operator delete[](void *p, size_t) noexcept { operator delete(p); }
