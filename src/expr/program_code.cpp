#include "expr/program_code.h"

#include "expr/expr.h"
#include "expr/program.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "expr/x86_code.h"

program_code::program_code() = default;
program_code::~program_code() = default;

#if !defined(__x86_64__)

bool program_code::build(const expr_program &)
{
    return false;
}

#else

namespace {

using Xbyak::Label;
using Xbyak::Xmm;
constexpr auto NEAR = Xbyak::CodeGenerator::T_NEAR;

// xmm0 and xmm1 carry a call's arguments and result, xmm14 holds zero for
// comparisons, xmm15 is scratch; xmm2-13 keep the values of places.
constexpr int FIRST_KEPT = 2, KEPT = 12;
const Xmm ZERO(14), SCRATCH(15), FIRST(0), SECOND(1);

struct generator {
    const expr_program &p;
    x86::code &e;
    // Which place's value each kept register holds (null: none); the
    // registers a step is using, which may not be taken for another value.
    const double *held[KEPT] = {};
    bool pinned[KEPT] = {};
    int next = 0;
    // Where each instruction starts, and the ways out.
    std::vector<Label> at;
    Label division_by_zero, math, internal, end;

    generator(const expr_program &program, x86::code &code) : p(program), e(code), at(program.code.size()) {}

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
    // this step (a step never pins more than four).
    Xmm take()
    {
        for (int tries = 0; tries < KEPT; tries++) {
            const int k = next;
            next = (next + 1) % KEPT;
            if (!pinned[k]) {
                held[k] = nullptr;
                pinned[k] = true;
                return Xmm(FIRST_KEPT + k);
            }
        }
        throw Xbyak::Error(Xbyak::ERR_INTERNAL);
    }
    // The register holding place's value, loading it when none does.
    Xmm value(const double *place)
    {
        for (int k = 0; k < KEPT; k++)
            if (held[k] == place) {
                pinned[k] = true;
                return Xmm(FIRST_KEPT + k);
            }
        const Xmm x = take();
        e.mov(e.rax, (size_t)place);
        e.movsd(x, e.ptr[e.rax]);
        held[x.getIdx() - FIRST_KEPT] = place;
        return x;
    }
    // Stores register x into place, which it now holds (no other register
    // does any more).
    void store(const Xmm &x, double *place)
    {
        e.mov(e.rax, (size_t)place);
        e.movsd(e.ptr[e.rax], x);
        for (auto &h : held)
            if (h == place)
                h = nullptr;
        if (x.getIdx() >= FIRST_KEPT && x.getIdx() < FIRST_KEPT + KEPT)
            held[x.getIdx() - FIRST_KEPT] = place;
    }
    void call(const void *function)
    {
        e.mov(e.rax, (size_t)function);
        e.call(e.rax);
        forget();
    }
    void zero_errno() { e.mov(e.dword[e.r12], 0); }
    void errno_check()   // to the math error's exit when errno is set
    {
        e.cmp(e.dword[e.r12], 0);
        e.jne(math, NEAR);
    }
    // To `target` when x is zero (not when it is NaN: unordered sets ZF too).
    void if_zero(const Xmm &x, const Label &target)
    {
        Label not_zero;
        e.xorpd(ZERO, ZERO);
        e.ucomisd(x, ZERO);
        e.jp(not_zero);
        e.je(target, NEAR);
        e.L(not_zero);
    }
    // x = a op b into a new register.
    Xmm arith(op_code op, const Xmm &a, const Xmm &b)
    {
        const Xmm x = take();
        e.movapd(x, a);
        apply(op, x, b);
        return x;
    }
    void apply(op_code op, const Xmm &x, const Xmm &b)
    {
        switch (op) {
        case OP_ADD: e.addsd(x, b); break;
        case OP_SUB: e.subsd(x, b); break;
        case OP_MUL: e.mulsd(x, b); break;
        default: e.divsd(x, b); break;
        }
    }
    void error_exit_if_nonzero()   // to the end with eax as the code
    {
        e.test(e.eax, e.eax);
        e.jnz(end, NEAR);
    }

    bool step(const instruction &ins)
    {
        Xmm x = FIRST;
        switch (ins.op) {
        case OP_MOV: x = take(); e.movapd(x, value(ins.a)); break;
        case OP_ADD: case OP_SUB: case OP_MUL: x = arith(ins.op, value(ins.a), value(ins.b)); break;
        case OP_DIV: {
            const Xmm a = value(ins.a), b = value(ins.b);
            if_zero(b, division_by_zero);
            x = arith(OP_DIV, a, b);
            break;
        }
        case OP_NEG:
            x = take();
            e.movapd(x, value(ins.a));
            e.mov(e.rax, (size_t)x86::sign_bits);
            e.xorpd(x, e.ptr[e.rax]);
            break;
        case OP_F1: case OP_F1E:
            e.movapd(FIRST, value(ins.a));
            if (ins.op == OP_F1E)
                zero_errno();
            call((const void *)ins.f1);
            if (ins.op == OP_F1E)
                errno_check();
            break;
        case OP_F2: case OP_F2E:
            e.movapd(FIRST, value(ins.a));
            e.movapd(SECOND, value(ins.b));
            if (ins.op == OP_F2E)
                zero_errno();
            call((const void *)ins.f2);
            if (ins.op == OP_F2E)
                errno_check();
            break;
        case OP_MULADD: case OP_MULSUB: {
            const Xmm c = value(ins.c);
            x = arith(OP_MUL, value(ins.a), value(ins.b));
            apply(ins.op == OP_MULADD ? OP_ADD : OP_SUB, x, c);
            break;
        }
        case OP_RMULSUB: {   // c - a * b
            const Xmm m = arith(OP_MUL, value(ins.a), value(ins.b));
            x = arith(OP_SUB, value(ins.c), m);
            break;
        }
        case OP_ADDMUL: case OP_SUBMUL: {
            const Xmm c = value(ins.c);
            x = arith(ins.op == OP_ADDMUL ? OP_ADD : OP_SUB, value(ins.a), value(ins.b));
            apply(OP_MUL, x, c);
            break;
        }
        case OP_ADDDIV: case OP_SUBDIV: {
            const Xmm c = value(ins.c);
            x = arith(ins.op == OP_ADDDIV ? OP_ADD : OP_SUB, value(ins.a), value(ins.b));
            if_zero(c, division_by_zero);
            apply(OP_DIV, x, c);
            break;
        }
        case OP_MULF1:
            e.movapd(FIRST, arith(OP_MUL, value(ins.a), value(ins.b)));
            call((const void *)ins.f1);
            break;
        case OP_F1MUL:
            e.movapd(FIRST, value(ins.a));
            call((const void *)ins.f1);
            unpin();
            apply(OP_MUL, FIRST, value(ins.c));
            break;
        case OP_KERNEL:
            e.mov(e.rdi, (size_t)ins.args);
            e.mov(e.rsi, (size_t)(uint32_t)ins.n);
            e.mov(e.rdx, (size_t)ins.dst);
            call((const void *)ins.kernel);
            error_exit_if_nonzero();
            return true;
        case OP_CALL: {
            // The node's function as it is when the step runs, as the
            // threaded code reads it.
            const expression_node *n = ins.node;
            e.mov(e.rax, (size_t)&n->function);
            e.mov(e.rax, e.ptr[e.rax]);
            e.test(e.rax, e.rax);
            e.je(internal, NEAR);
            e.mov(e.rdi, (size_t)p.expr);
            e.mov(e.rsi, (size_t)n->args);
            e.mov(e.rdx, (size_t)(uint32_t)n->arg_count);
            e.mov(e.rcx, (size_t)n->refs);
            e.mov(e.r8, (size_t)(uint32_t)n->ref_count);
            e.mov(e.r9, (size_t)ins.dst);
            e.call(e.rax);
            forget();
            error_exit_if_nonzero();
            return true;
        }
        case OP_JMP:
            e.jmp(at[(size_t)ins.n], NEAR);
            forget();   // what follows is reached only by a jump
            return true;
        case OP_JZ: case OP_JEQZ: case OP_JLTZ: case OP_JGTZ: {
            const Xmm a = value(ins.a);
            if (ins.op == OP_JLTZ || ins.op == OP_JGTZ) {
                e.xorpd(ZERO, ZERO);
                if (ins.op == OP_JLTZ)
                    e.ucomisd(ZERO, a);   // 0 above a
                else
                    e.ucomisd(a, ZERO);   // a above 0
                e.ja(at[(size_t)ins.n], NEAR);
            } else {
                if_zero(a, at[(size_t)ins.n]);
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
        // A program that calls nothing keeps the result's place where it
        // came (rdi) and needs no frame. Otherwise rbx: the result's place;
        // r12: errno's place (a thread's own, so asked for at every run);
        // the frame keeps the stack aligned for calls.
        bool leaf = true;
        for (const instruction &ins : code)
            leaf = leaf && ins.op != OP_F1 && ins.op != OP_F1E && ins.op != OP_F2 && ins.op != OP_F2E &&
                   ins.op != OP_MULF1 && ins.op != OP_F1MUL && ins.op != OP_KERNEL && ins.op != OP_CALL;
        const Xbyak::Reg64 place = leaf ? e.rdi : e.rbx;
        if (!leaf) {
            e.push(e.rbx);
            e.push(e.r12);
            e.sub(e.rsp, 8);
            e.mov(e.rbx, e.rdi);
        }
        if (uses_errno) {
            e.mov(e.rax, (size_t)&__errno_location);
            e.call(e.rax);
            e.mov(e.r12, e.rax);
        }
        for (size_t i = 0; i < code.size(); i++) {
            if (target[i])
                forget();
            e.L(at[i]);
            unpin();
            const instruction &ins = code[i];
            if (ins.op == OP_END) {
                if (i + 1 != code.size())
                    return false;
                if (p.result) {
                    e.movsd(e.ptr[place], value(p.result));
                } else {
                    e.xorpd(SCRATCH, SCRATCH);
                    e.movsd(e.ptr[place], SCRATCH);
                }
                e.xor_(e.eax, e.eax);
                break;
            }
            if (!step(ins))
                return false;
        }
        e.L(end);
        if (!leaf) {
            e.add(e.rsp, 8);
            e.pop(e.r12);
            e.pop(e.rbx);
        }
        e.ret();
        for (const auto &[exit, code_value] : {std::pair<Label *, int>{&division_by_zero, EXPR_DIVISION_BY_ZERO},
                                               {&math, EXPR_MATH}, {&internal, EXPR_INTERNAL}}) {
            e.L(*exit);
            e.mov(e.eax, code_value);
            e.jmp(end, NEAR);
        }
        return true;
    }
};

} // namespace

bool program_code::build(const expr_program &p)
{
    try {
        // The longest step (a host call: six addresses and the checks) is
        // under 100 bytes.
        auto e = std::make_unique<x86::code>(4096 + 128 * p.code.size());
        generator g(p, *e);
        if (!g.generate() || !e->seal())
            return false;
        run_ = e->getCode<int (*)(double *)>();
        code_ = std::move(e);
        return true;
    } catch (const Xbyak::Error &) {
        return false;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

#endif
