// Writing x86-64 machine code: an emitter of the few instructions the
// expression code needs, and executable memory for what it wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace x86 {

// General registers by their encoding.
enum gpr : int {
    RAX = 0, RCX = 1, RDX = 2, RBX = 3, RSP = 4, RBP = 5, RSI = 6, RDI = 7,
    R8 = 8, R9 = 9, R10 = 10, R11 = 11, R12 = 12, R13 = 13, R14 = 14, R15 = 15
};

alignas(16) const uint64_t sign_bits[2] = {0x8000000000000000ull, 0x8000000000000000ull};

// A memory operand: [base + index] or [base + disp].
struct memory {
    int base;
    int index;   // -1: none
    int32_t disp;
};

struct emitter {
    std::vector<uint8_t> code;

    void byte(int b) { code.push_back((uint8_t)b); }
    void bytes(std::initializer_list<int> bs)
    {
        for (int b : bs)
            byte(b);
    }
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            byte((int)((v >> (8 * i)) & 0xff));
    }
    void u64(uint64_t v)
    {
        for (int i = 0; i < 8; i++)
            byte((int)((v >> (8 * i)) & 0xff));
    }
    void rex(bool wide, int reg, int index, int base)
    {
        const int r = 0x40 | (wide ? 8 : 0) | ((reg >> 3) & 1) << 2 | ((index >> 3) & 1) << 1 | ((base >> 3) & 1);
        if (r != 0x40)
            byte(r);
    }
    // ModRM (and SIB, displacement) for reg and a memory operand.
    void operand(int reg, const memory &m)
    {
        if (m.index >= 0) {
            const bool no_plain_base = (m.base & 7) == 5;   // rbp, r13: [base + index + 0]
            byte((no_plain_base ? 0x44 : 0x04) | (reg & 7) << 3);
            byte((m.index & 7) << 3 | (m.base & 7));
            if (no_plain_base)
                byte(0);
        } else {
            byte(0x80 | (reg & 7) << 3 | (m.base & 7));
            if ((m.base & 7) == 4)   // rsp, r12: base through a SIB byte
                byte(0x24);
            u32((uint32_t)m.disp);
        }
    }
    // An SSE instruction: prefix (0x66 packed, 0xf2 scalar double), 0f op.
    void sse(int prefix, int op, int x, const memory &m)
    {
        byte(prefix);
        rex(false, x, m.index >= 0 ? m.index : 0, m.base);
        bytes({0x0f, op});
        operand(x, m);
    }
    void sse(int prefix, int op, int x, int y)
    {
        byte(prefix);
        rex(false, x, 0, y);
        bytes({0x0f, op, 0xc0 | (x & 7) << 3 | (y & 7)});
    }
    // A 64-bit integer instruction between reg and memory (8b: load,
    // 89: store, 3b: compare reg with memory).
    void wide(int op, int reg, const memory &m)
    {
        rex(true, reg, m.index >= 0 ? m.index : 0, m.base);
        byte(op);
        operand(reg, m);
    }
    void push(int reg)
    {
        rex(false, 0, 0, reg);
        byte(0x50 | (reg & 7));
    }
    void pop(int reg)
    {
        rex(false, 0, 0, reg);
        byte(0x58 | (reg & 7));
    }
    // mov reg, v (64 bits)
    void move_immediate(int reg, uint64_t v)
    {
        rex(true, 0, 0, reg);
        byte(0xb8 | (reg & 7));
        u64(v);
    }
    void address(const void *place) { move_immediate(0, (uint64_t)(uintptr_t)place); }   // rax = place
    size_t jump(int condition)   // jcc rel32; returns where to patch
    {
        bytes({0x0f, condition});
        u32(0);
        return code.size();
    }
    void land(size_t at, size_t target)
    {
        const int32_t rel = (int32_t)((int64_t)target - (int64_t)at);
        std::memcpy(&code[at - 4], &rel, 4);
    }
};

// Integer instructions for wide(); the conditions of jump(); SSE opcodes
// for sse(), packed (0x66) or scalar (0xf2) by the prefix: MOVE_LOAD and
// MOVE_STORE are movupd or movsd.
constexpr int LOAD = 0x8b, STORE = 0x89, COMPARE = 0x3b;
constexpr int JB = 0x82, JAE = 0x83, JE = 0x84, JNE = 0x85, JA = 0x87;
constexpr int MOVE_LOAD = 0x10, MOVE_STORE = 0x11, UNPCKLPD = 0x14, MOVAPD = 0x28, UCOMISD = 0x2e, XORPD = 0x57;
constexpr int ADD = 0x58, MUL = 0x59, SUB = 0x5c, DIV = 0x5e;

// The emitted code copied into memory of its own, then made executable
// (never writable and executable at once). Null when that fails; the
// memory is given back with unmap().
inline void *executable(const std::vector<uint8_t> &code, size_t *size)
{
    const long page = sysconf(_SC_PAGESIZE);
    *size = (code.size() + (size_t)page - 1) / (size_t)page * (size_t)page;
    void *memory = mmap(nullptr, *size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    std::memcpy(memory, code.data(), code.size());
    if (mprotect(memory, *size, PROT_READ | PROT_EXEC) != 0) {
        munmap(memory, *size);
        return nullptr;
    }
    return memory;
}

inline void unmap(void *memory, size_t size)
{
    if (memory)
        munmap(memory, size);
}

} // namespace x86
