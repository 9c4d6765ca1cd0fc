// Writing x86-64 machine code with Xbyak, the way both code generators use
// it: the memory is writable while the code is written and read+execute
// once it is sealed, never both at once.
#pragma once

#if !defined(__x86_64__)

namespace x86 {
class code {};   // no machine code elsewhere: the threaded code runs
} // namespace x86

#else

#include <xbyak/xbyak.h>

#include <cstddef>
#include <cstdint>

namespace x86 {

alignas(16) inline const uint64_t sign_bits[2] = {0x8000000000000000ull, 0x8000000000000000ull};

class code : public Xbyak::CodeGenerator {
public:
    // Room for at least `size` bytes, in whole pages (the protection
    // changes page by page, so the pages are the code's alone). Throws
    // Xbyak::Error when the memory cannot be had, or when more is written.
    explicit code(size_t size)
        : Xbyak::CodeGenerator((size + Xbyak::inner::ALIGN_PAGE_SIZE - 1) / Xbyak::inner::ALIGN_PAGE_SIZE *
                                   Xbyak::inner::ALIGN_PAGE_SIZE,
                               Xbyak::DontSetProtectRWE)
    {
    }
    // Ends the writing: the memory becomes read+execute. False when it
    // cannot (the code must not run then).
    bool seal() { return setProtectModeRE(false); }
};

} // namespace x86

#endif
