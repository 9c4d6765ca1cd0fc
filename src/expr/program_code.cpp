#include "expr/program_code.h"

#include "expr/expr.h"
#include "expr/program.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#if defined(__x86_64__)
#include "expr/x86_code.h"
#endif

program_code::~program_code()
{
#if defined(__x86_64__)
    x86::unmap(memory_, size_);
#endif
}

#if !defined(__x86_64__)

bool program_code::build(const expr_program &)
{
    return false;
}

#else

namespace {

using namespace x86;

// xmm0 and xmm1 carry a call's arguments and result, xmm14 holds zero for
// comparisons, xmm15 is scratch; xmm2-13 keep the values of places.
constexpr int FIRST_KEPT = 2, KEPT = 12, ZERO = 14, SCRATCH = 15;

struct generator {
    const expr_program &p;
    emitter e;
    // Which place's value each kept register holds (null: none); the
    // registers a step is using, which may not be taken for another value.
    const double *held[KEPT] = {};
    bool pinned[KEPT] = {};
    int next = 0;
    // Jumps to patch: to an instruction, or to an error's exit.
    std::vector<std::pair<size_t, size_t>> to_instruction;
    std::vector<size_t> to_division_by_zero, to_math, to_internal, to_end;

    explicit generator(const expr_program &program) : p(program) {}

    void forget()
    {
        for (auto &h : held)
            h = nullptr;
    }
    void unpin()
    {
        for (bool &b : pinned)
            b = false;
    }
    // A register for a new value: the next one round the ring not in use by
    // this step.
    int take()
    {
        for (int tries = 0; tries < KEPT; tries++) {
            const int k = next;
            next = (next + 1) % KEPT;
            if (!pinned[k]) {
                held[k] = nullptr;
                pinned[k] = true;
                return FIRST_KEPT + k;
            }
        }
        return -1;   // a step never pins more than four
    }
    // The register holding place's value, loading it when none does.
    int value(const double *place)
    {
        for (int k = 0; k < KEPT; k++)
            if (held[k] == place) {
                pinned[k] = true;
                return FIRST_KEPT + k;
            }
        const int x = take();
        e.address(place);
        e.sse(0xf2, MOVE_LOAD, x, memory{RAX, -1, 0});
        held[x - FIRST_KEPT] = place;
        return x;
    }
    // Stores register x into place, which it now holds (no other register
    // does any more).
    void store(int x, double *place)
    {
        e.address(place);
        e.sse(0xf2, MOVE_STORE, x, memory{RAX, -1, 0});
        for (auto &h : held)
            if (h == place)
                h = nullptr;
        if (x >= FIRST_KEPT && x < FIRST_KEPT + KEPT)
            held[x - FIRST_KEPT] = place;
    }
    void call(const void *function)
    {
        e.address(function);
        e.bytes({0xff, 0xd0});   // call rax
        forget();
    }
    void zero_errno() { e.bytes({0x41, 0xc7, 0x84, 0x24, 0, 0, 0, 0, 0, 0, 0, 0}); }   // mov dword [r12], 0
    void errno_check()   // to the math error's exit when errno is set
    {
        e.bytes({0x41, 0x83, 0xbc, 0x24, 0, 0, 0, 0, 0});   // cmp dword [r12], 0
        to_math.push_back(e.jump(JNE));
    }
    void division_check(int x)   // to the division error's exit when x is zero
    {
        e.sse(0x66, XORPD, ZERO, ZERO);
        e.sse(0x66, UCOMISD, x, ZERO);
        e.bytes({0x7a, 6});   // jp over the je (NaN)
        to_division_by_zero.push_back(e.jump(JE));
    }
    // x = a op b into a new register.
    int arith(int op, int a, int b)
    {
        const int x = take();
        e.sse(0x66, MOVAPD, x, a);
        e.sse(0xf2, op, x, b);
        return x;
    }
    void error_exit_if_nonzero()   // test eax, eax; jnz to the exit with eax
    {
        e.bytes({0x85, 0xc0});
        to_end.push_back(e.jump(JNE));
    }

    bool step(const instruction &ins)
    {
        int x = -1;
        switch (ins.op) {
        case OP_MOV: x = take(); e.sse(0x66, MOVAPD, x, value(ins.a)); break;
        case OP_ADD: x = arith(ADD, value(ins.a), value(ins.b)); break;
        case OP_SUB: x = arith(SUB, value(ins.a), value(ins.b)); break;
        case OP_MUL: x = arith(MUL, value(ins.a), value(ins.b)); break;
        case OP_DIV: {
            const int a = value(ins.a), b = value(ins.b);
            division_check(b);
            x = arith(DIV, a, b);
            break;
        }
        case OP_NEG:
            x = take();
            e.sse(0x66, MOVAPD, x, value(ins.a));
            e.address(sign_bits);
            e.sse(0x66, XORPD, x, memory{RAX, -1, 0});
            break;
        case OP_F1: case OP_F1E:
            e.sse(0x66, MOVAPD, 0, value(ins.a));
            if (ins.op == OP_F1E)
                zero_errno();
            call((const void *)ins.f1);
            if (ins.op == OP_F1E)
                errno_check();
            x = 0;
            break;
        case OP_F2: case OP_F2E:
            e.sse(0x66, MOVAPD, 0, value(ins.a));
            e.sse(0x66, MOVAPD, 1, value(ins.b));
            if (ins.op == OP_F2E)
                zero_errno();
            call((const void *)ins.f2);
            if (ins.op == OP_F2E)
                errno_check();
            x = 0;
            break;
        case OP_MULADD: case OP_MULSUB: {
            const int c = value(ins.c);
            x = arith(MUL, value(ins.a), value(ins.b));
            e.sse(0xf2, ins.op == OP_MULADD ? ADD : SUB, x, c);
            break;
        }
        case OP_RMULSUB: {   // c - a * b
            const int m = arith(MUL, value(ins.a), value(ins.b));
            x = arith(SUB, value(ins.c), m);
            break;
        }
        case OP_ADDMUL: case OP_SUBMUL: {
            const int c = value(ins.c);
            x = arith(ins.op == OP_ADDMUL ? ADD : SUB, value(ins.a), value(ins.b));
            e.sse(0xf2, MUL, x, c);
            break;
        }
        case OP_ADDDIV: case OP_SUBDIV: {
            const int c = value(ins.c);
            x = arith(ins.op == OP_ADDDIV ? ADD : SUB, value(ins.a), value(ins.b));
            division_check(c);
            e.sse(0xf2, DIV, x, c);
            break;
        }
        case OP_MULF1: {
            const int m = arith(MUL, value(ins.a), value(ins.b));
            e.sse(0x66, MOVAPD, 0, m);
            call((const void *)ins.f1);
            x = 0;
            break;
        }
        case OP_F1MUL:
            e.sse(0x66, MOVAPD, 0, value(ins.a));
            call((const void *)ins.f1);
            unpin();
            e.sse(0xf2, MUL, 0, value(ins.c));
            x = 0;
            break;
        case OP_KERNEL:
            e.move_immediate(RDI, (uint64_t)(uintptr_t)ins.args);
            e.move_immediate(RSI, (uint64_t)(uint32_t)ins.n);
            e.move_immediate(RDX, (uint64_t)(uintptr_t)ins.dst);
            call((const void *)ins.kernel);
            error_exit_if_nonzero();
            return true;
        case OP_CALL: {
            // The node's function as it is when the step runs, as the
            // threaded code reads it.
            const expression_node *n = ins.node;
            e.address(&n->function);
            e.wide(LOAD, RAX, memory{RAX, -1, 0});
            e.bytes({0x48, 0x85, 0xc0});   // test rax, rax
            to_internal.push_back(e.jump(JE));
            e.move_immediate(RDI, (uint64_t)(uintptr_t)p.expr);
            e.move_immediate(RSI, (uint64_t)(uintptr_t)n->args);
            e.move_immediate(RDX, (uint64_t)(uint32_t)n->arg_count);
            e.move_immediate(RCX, (uint64_t)(uintptr_t)n->refs);
            e.move_immediate(R8, (uint64_t)(uint32_t)n->ref_count);
            e.move_immediate(R9, (uint64_t)(uintptr_t)ins.dst);
            e.bytes({0xff, 0xd0});   // call rax
            forget();
            error_exit_if_nonzero();
            return true;
        }
        case OP_JMP:
            e.byte(0xe9);
            e.u32(0);
            to_instruction.emplace_back(e.code.size(), (size_t)ins.n);
            forget();   // what follows is reached only by a jump
            return true;
        case OP_JZ: case OP_JEQZ: case OP_JLTZ: case OP_JGTZ: {
            const int a = value(ins.a);
            e.sse(0x66, XORPD, ZERO, ZERO);
            if (ins.op == OP_JLTZ) {
                e.sse(0x66, UCOMISD, ZERO, a);   // 0 above a
                to_instruction.emplace_back(e.jump(JA), (size_t)ins.n);
            } else if (ins.op == OP_JGTZ) {
                e.sse(0x66, UCOMISD, a, ZERO);   // a above 0
                to_instruction.emplace_back(e.jump(JA), (size_t)ins.n);
            } else {
                e.sse(0x66, UCOMISD, a, ZERO);
                e.bytes({0x7a, 6});   // jp over the je (NaN)
                to_instruction.emplace_back(e.jump(JE), (size_t)ins.n);
            }
            return true;
        }
        default:
            return false;
        }
        store(x, ins.dst);
        return true;
    }

    bool generate()
    {
        const std::vector<instruction> &code = p.code;
        bool uses_errno = false;
        std::vector<bool> target(code.size() + 1, false);
        for (const instruction &ins : code) {
            uses_errno = uses_errno || ins.op == OP_F1E || ins.op == OP_F2E;
            if (ins.op == OP_JMP || ins.op == OP_JZ || ins.op == OP_JLTZ || ins.op == OP_JEQZ || ins.op == OP_JGTZ) {
                if (ins.n < 0 || (size_t)ins.n >= code.size())
                    return false;
                target[(size_t)ins.n] = true;
            }
        }
        if (code.empty() || code.back().op != OP_END)
            return false;
        // rbx: the result's place; r12: errno's place (a thread's own, so
        // asked for at every run). The frame keeps the stack aligned for
        // calls.
        e.push(RBX);
        e.push(R12);
        e.bytes({0x48, 0x83, 0xec, 0x08});   // sub rsp, 8
        e.bytes({0x48, 0x89, 0xfb});         // mov rbx, rdi
        if (uses_errno) {
            e.address((const void *)&__errno_location);
            e.bytes({0xff, 0xd0});           // call rax
            e.bytes({0x49, 0x89, 0xc4});     // mov r12, rax
        }
        std::vector<size_t> at(code.size(), 0);
        for (size_t i = 0; i < code.size(); i++) {
            if (target[i])
                forget();
            at[i] = e.code.size();
            unpin();
            const instruction &ins = code[i];
            if (ins.op == OP_END) {
                if (i + 1 != code.size())
                    return false;
                if (p.result) {
                    e.sse(0xf2, MOVE_STORE, value(p.result), memory{RBX, -1, 0});
                } else {
                    e.sse(0x66, XORPD, SCRATCH, SCRATCH);
                    e.sse(0xf2, MOVE_STORE, SCRATCH, memory{RBX, -1, 0});
                }
                e.bytes({0x31, 0xc0});   // xor eax, eax
                break;
            }
            if (!step(ins))
                return false;
        }
        const size_t end = e.code.size();
        e.bytes({0x48, 0x83, 0xc4, 0x08});   // add rsp, 8
        e.pop(R12);
        e.pop(RBX);
        e.byte(0xc3);
        auto exit_with = [&](const std::vector<size_t> &jumps, int code_value) {
            if (jumps.empty())
                return;
            const size_t here = e.code.size();
            for (size_t j : jumps)
                e.land(j, here);
            e.byte(0xb8);   // mov eax, code
            e.u32((uint32_t)code_value);
            e.byte(0xe9);   // jmp to the end
            e.u32(0);
            e.land(e.code.size(), end);
        };
        exit_with(to_division_by_zero, EXPR_DIVISION_BY_ZERO);
        exit_with(to_math, EXPR_MATH);
        exit_with(to_internal, EXPR_INTERNAL);
        for (size_t j : to_end)
            e.land(j, end);
        for (const auto &[j, target_index] : to_instruction)
            e.land(j, at[target_index]);
        return true;
    }
};

} // namespace

bool program_code::build(const expr_program &p)
{
    generator g(p);
    if (!g.generate())
        return false;
    size_t size;
    void *memory = executable(g.e.code, &size);
    if (!memory)
        return false;
    memory_ = memory;
    size_ = size;
    run_ = reinterpret_cast<int (*)(double *)>(memory);
    return true;
}

#endif
