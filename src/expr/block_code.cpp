#include "expr/block_code.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "expr/x86_code.h"

#if defined(__x86_64__)
#include <xbyak/xbyak_util.h>
#endif

bool block_code_wide = true;

block_code::block_code() = default;
block_code::~block_code() = default;

#if !defined(__x86_64__)

bool block_code::build(const code_plan &, const code_layout &)
{
    return false;
}

bool block_code_can_build(const code_plan &)
{
    return false;
}

#else

namespace {

using Xbyak::Operand;
using Xbyak::Reg64;
using Xbyak::Xmm;
using Xbyak::Ymm;

// The loop's registers: rdx keeps the uniform lanes, r9 is the byte offset
// of the item, rax is for passing values; the arrays' pointers are in the
// other general registers while there are enough (the rest in the frame).
// xmm15 is the scratch register a step computes in; xmm0-14 hold the
// formula's values. Four items at a time (AVX2) take a uniform value into
// ymm14, so that loop is made when the values leave it free.
constexpr int ARRAY_REGISTERS[] = {Operand::RBX, Operand::RBP, Operand::R12, Operand::R13, Operand::R14, Operand::R15,
                                   Operand::RCX, Operand::R8,  Operand::R10, Operand::R11, Operand::RSI, Operand::RDI};
constexpr int SAVED[] = {Operand::RBX, Operand::RBP, Operand::R12, Operand::R13, Operand::R14, Operand::R15};
constexpr int SCRATCH = 15;
constexpr int WIDE_SCRATCH = 14;
constexpr int VALUE_REGISTERS = 15;

// The frame: the loop's bounds, the two pointer tables, then the pointers
// of arrays without a register.
constexpr int32_t PAIRS_END = 0, END = 8, IN_TABLE = 16, OUT_TABLE = 24, QUADS_END = 32, SPILLED = 40;

bool step_known(op_code op)
{
    switch (op) {
    case OP_MOV: case OP_NEG: case OP_ADD: case OP_SUB: case OP_MUL:
    case OP_MULADD: case OP_MULSUB: case OP_ADDMUL: case OP_SUBMUL: case OP_RMULSUB:
        return true;
    default:
        return false;
    }
}

// Machine registers for the formula's registers, each for the whole of
// its life in an item: from its load (an input, at position 0) or first
// write (step i at position i + 1) to its last read or its store. An
// output is stored right after its last write when no other output shares
// its array (at position 0 when it is an input the formula never writes),
// otherwise after the last step, in the order of the outputs.
struct allocation {
    std::vector<int> xmm;          // per register; -1: uniform
    std::vector<size_t> store_at;  // per output: the position after which it is stored
    int used = 0;                  // machine registers taken
};

// False when a step is not one the code knows, or there are not enough
// registers. shared[k]: output k's array is another output's too.
bool allocate(const code_plan &plan, const std::vector<bool> &shared, allocation &out)
{
    const size_t registers = plan.uniform.size(), end_position = plan.steps.size();
    const size_t none = SIZE_MAX;
    std::vector<size_t> start(registers, none), end(registers, 0), last_write(registers, 0);
    auto varying = [&](int r) { return r >= 0 && (size_t)r < registers && !plan.uniform[(size_t)r]; };
    for (int r : plan.input_register) {
        if (!varying(r))
            return false;
        start[(size_t)r] = 0;
    }
    for (size_t i = 0; i < plan.steps.size(); i++) {
        const code_step &s = plan.steps[i];
        if (!step_known(s.op) || !varying(s.d))
            return false;
        for (int r : {s.a, s.b, s.c}) {
            if (r < 0)
                continue;
            if ((size_t)r >= registers)
                return false;
            if (!plan.uniform[(size_t)r]) {
                if (start[(size_t)r] == none || start[(size_t)r] > i)   // read before it holds a value
                    return false;
                end[(size_t)r] = i + 1;
            }
        }
        if (start[(size_t)s.d] == none)
            start[(size_t)s.d] = i + 1;
        end[(size_t)s.d] = std::max(end[(size_t)s.d], i + 1);
        last_write[(size_t)s.d] = i + 1;
    }
    out.store_at.assign(plan.output_register.size(), end_position);
    for (size_t k = 0; k < plan.output_register.size(); k++) {
        const int r = plan.output_register[k];
        if (r < 0)
            continue;
        if (!varying(r) || start[(size_t)r] == none)
            return false;
        if (!shared[k])
            out.store_at[k] = last_write[(size_t)r];
        end[(size_t)r] = std::max(end[(size_t)r], out.store_at[k]);
    }
    // Position by position: registers whose life ended before it are free
    // again, then the ones whose life starts there are given one.
    out.xmm.assign(registers, -1);
    std::vector<bool> busy(VALUE_REGISTERS, false);
    out.used = 0;
    for (size_t p = 0; p <= end_position; p++) {
        for (size_t r = 0; r < registers; r++)
            if (out.xmm[r] >= 0 && end[r] + 1 == p)
                busy[(size_t)out.xmm[r]] = false;
        for (size_t r = 0; r < registers; r++) {
            if (start[r] != p)
                continue;
            const auto free = std::find(busy.begin(), busy.end(), false);
            if (free == busy.end())
                return false;
            *free = true;
            out.xmm[r] = (int)(free - busy.begin());
            out.used = std::max(out.used, out.xmm[r] + 1);
        }
    }
    return true;
}

struct generator {
    x86::code &e;
    const code_plan &plan;
    const code_layout &layout;
    const std::vector<int> &xmm;        // per register; -1: uniform
    const std::vector<size_t> &store_at;   // per output
    const std::vector<int> &array_gpr;  // per array of the layout: its register, or -1 (in the frame)
    const std::vector<int32_t> &spill;  // per array: its place in the frame
    const std::vector<int> &held;       // per output: the register holding its value for every item, or -1
    int width;                          // items at a time: 1, 2 (SSE2) or 4 (AVX2)

    // Value register i at this width.
    Xmm v(int i) const { return width == 4 ? Xmm(Ymm(i)) : Xmm(i); }

    Xbyak::Address lanes_of(int r) const
    {
        return e.ptr[e.rdx + (uint32_t)((size_t)r * plan.lane_stride * sizeof(double))];
    }
    // The item's place in array slot (an input, or inputs + an output).
    Xbyak::Address item_of(size_t slot)
    {
        const size_t a = (size_t)layout[slot];
        if (array_gpr[a] >= 0)
            return e.ptr[Reg64(array_gpr[a]) + e.r9];
        e.mov(e.rax, e.ptr[e.rsp + spill[a]]);
        return e.ptr[e.rax + e.r9];
    }
    void load(const Xmm &x, const Xbyak::Address &m)
    {
        width == 4 ? e.vmovupd(x, m) : width == 2 ? e.movupd(x, m) : e.movsd(x, m);
    }
    void store(const Xbyak::Address &m, const Xmm &x)
    {
        width == 4 ? e.vmovupd(m, x) : width == 2 ? e.movupd(m, x) : e.movsd(m, x);
    }
    void copy(const Xmm &to, const Xmm &from) { width == 4 ? e.vmovapd(to, from) : e.movapd(to, from); }
    // x = register r's value
    void take(const Xmm &x, int r)
    {
        if (xmm[(size_t)r] < 0) {
            if (width == 4)
                e.vbroadcastsd(Ymm(x.getIdx()), lanes_of(r));
            else if (width == 2)
                e.movapd(x, lanes_of(r));
            else
                e.movsd(x, lanes_of(r));
        } else if (xmm[(size_t)r] != x.getIdx()) {
            copy(x, v(xmm[(size_t)r]));
        }
    }
    // x op= register r's value (op: OP_ADD, OP_SUB or OP_MUL)
    void apply(op_code op, const Xmm &x, int r)
    {
        if (xmm[(size_t)r] >= 0) {
            arith(op, x, v(xmm[(size_t)r]));
        } else if (width == 4) {
            e.vbroadcastsd(Ymm(WIDE_SCRATCH), lanes_of(r));
            arith(op, x, v(WIDE_SCRATCH));
        } else {
            arith(op, x, lanes_of(r));
        }
    }
    // The same operation at every width: additions, subtractions and
    // products round alike in each lane, so four at a time gives the bits
    // of one at a time.
    void arith(op_code op, const Xmm &x, const Xbyak::Operand &o)
    {
        if (width == 4) {
            if (op == OP_ADD)
                e.vaddpd(x, x, o);
            else if (op == OP_SUB)
                e.vsubpd(x, x, o);
            else
                e.vmulpd(x, x, o);
        } else if (op == OP_ADD) {
            width == 2 ? e.addpd(x, o) : e.addsd(x, o);
        } else if (op == OP_SUB) {
            width == 2 ? e.subpd(x, o) : e.subsd(x, o);
        } else {
            width == 2 ? e.mulpd(x, o) : e.mulsd(x, o);
        }
    }

    void step(const code_step &s)
    {
        const Xmm d = v(xmm[(size_t)s.d]), scratch = v(SCRATCH);
        switch (s.op) {
        case OP_MOV:
            take(d, s.a);
            return;
        case OP_NEG:
            take(scratch, s.a);
            e.mov(e.rax, (size_t)x86::sign_bits);
            if (width == 4) {
                e.vbroadcastsd(Ymm(WIDE_SCRATCH), e.ptr[e.rax]);
                e.vxorpd(scratch, scratch, v(WIDE_SCRATCH));
            } else {
                e.xorpd(scratch, e.ptr[e.rax]);
            }
            break;
        case OP_ADD: case OP_SUB: case OP_MUL:
            take(scratch, s.a);
            apply(s.op, scratch, s.b);
            break;
        case OP_MULADD: case OP_MULSUB:
            take(scratch, s.a);
            apply(OP_MUL, scratch, s.b);
            apply(s.op == OP_MULADD ? OP_ADD : OP_SUB, scratch, s.c);
            break;
        case OP_ADDMUL: case OP_SUBMUL:
            take(scratch, s.a);
            apply(s.op == OP_ADDMUL ? OP_ADD : OP_SUB, scratch, s.b);
            apply(OP_MUL, scratch, s.c);
            break;
        default:   // OP_RMULSUB: c - a * b
            take(scratch, s.a);
            apply(OP_MUL, scratch, s.b);
            take(d, s.c);
            arith(OP_SUB, d, scratch);
            return;
        }
        copy(d, scratch);
    }

    void body()
    {
        const size_t inputs = plan.input_register.size();
        for (size_t k = 0; k < inputs; k++)
            load(v(xmm[(size_t)plan.input_register[k]]), item_of(k));
        stores(0);
        for (size_t i = 0; i < plan.steps.size(); i++) {
            step(plan.steps[i]);
            stores(i + 1);
        }
    }

    // The outputs stored after position p (the end: the outputs the same
    // for every item too).
    void stores(size_t p)
    {
        const size_t inputs = plan.input_register.size();
        const bool end = p == plan.steps.size();
        for (size_t k = 0; k < plan.output_register.size(); k++) {
            if (layout[inputs + k] < 0)
                continue;
            const int r = plan.output_register[k];
            if (r >= 0 ? store_at[k] != p : !end)
                continue;
            int x = r >= 0 ? xmm[(size_t)r] : held[k];
            if (x < 0) {
                if (!plan.output_cell[k])
                    continue;
                x = SCRATCH;
                same_everywhere(e, v(x), plan.output_cell[k], width);
            }
            store(item_of(inputs + k), v(x));
        }
    }

    // x = the double at cell, in every lane
    static void same_everywhere(x86::code &e, const Xmm &x, const double *cell, int width)
    {
        e.mov(e.rax, (size_t)cell);
        if (width == 4) {
            e.vbroadcastsd(Ymm(x.getIdx()), e.ptr[e.rax]);
        } else {
            e.movsd(x, e.ptr[e.rax]);
            e.unpcklpd(x, x);
        }
    }
};

// Whether this machine runs the four-at-a-time loop (asked once).
bool avx2_here()
{
    static const bool here = [] {
        const Xbyak::util::Cpu cpu;
        return cpu.has(Xbyak::util::Cpu::tAVX) && cpu.has(Xbyak::util::Cpu::tAVX2);
    }();
    return here;
}

} // namespace

bool block_code_can_build(const code_plan &plan)
{
    allocation a;
    return allocate(plan, std::vector<bool>(plan.output_register.size(), false), a);
}

bool block_code::build(const code_plan &plan, const code_layout &layout)
{
    const size_t inputs = plan.input_register.size(), arrays = layout.size();
    if (((uintptr_t)plan.lanes & 15) || (plan.lane_stride * sizeof(double)) % 16 ||
        plan.output_cell.size() != plan.output_register.size() || arrays != inputs + plan.output_register.size() ||
        plan.uniform.size() * plan.lane_stride * sizeof(double) > INT32_MAX / 2 || arrays > 100000)
        return false;
    for (size_t a = 0; a < arrays; a++)
        if (layout[a] < -1 || layout[a] > (int)a || (layout[a] >= 0 && layout[(size_t)layout[a]] != layout[a]) ||
            (a < inputs && layout[a] < 0))
            return false;
    std::vector<bool> shared(plan.output_register.size(), false);
    for (size_t k = 0; k < shared.size(); k++)
        for (size_t j = 0; j < shared.size(); j++)
            if (j != k && layout[inputs + k] >= 0 && layout[inputs + k] == layout[inputs + j])
                shared[k] = true;
    allocation regs;
    if (!allocate(plan, shared, regs))
        return false;
    const std::vector<int> &xmm = regs.xmm;
    int used = regs.used;

    // Registers for the arrays, in the order they come; the rest in the frame.
    std::vector<int> array_gpr(arrays, -1);
    std::vector<int32_t> spill(arrays, 0);
    size_t given = 0, spilled = 0;
    for (size_t a = 0; a < arrays; a++) {
        if (layout[a] != (int)a)
            continue;
        if (given < std::size(ARRAY_REGISTERS))
            array_gpr[a] = ARRAY_REGISTERS[given++];
        else
            spill[a] = SPILLED + (int32_t)(8 * spilled++);
    }
    const int32_t frame = (SPILLED + (int32_t)(8 * spilled) + 15) / 16 * 16 + 8;

    // At most a few instructions of under 16 bytes for each step, load
    // and store, three times over (quads, pairs, then the last odd item).
    const size_t bound = 4096 + 3 * 80 * (plan.steps.size() + 3 * arrays);
    try {
        auto e = std::make_unique<x86::code>(bound);
        for (int r : SAVED)
            e->push(Reg64(r));
        e->sub(e->rsp, frame);
        e->mov(e->ptr[e->rsp + PAIRS_END], e->rcx);
        e->mov(e->ptr[e->rsp + END], e->r8);
        e->mov(e->ptr[e->rsp + IN_TABLE], e->rdi);
        e->mov(e->ptr[e->rsp + OUT_TABLE], e->rsi);
        for (size_t a = 0; a < arrays; a++) {
            if (layout[a] != (int)a)
                continue;
            const bool input = a < inputs;
            e->mov(e->rax, e->ptr[e->rsp + (input ? IN_TABLE : OUT_TABLE)]);
            const uint32_t at = (uint32_t)((input ? a : a - inputs) * sizeof(double *));
            if (array_gpr[a] >= 0) {
                e->mov(Reg64(array_gpr[a]), e->ptr[e->rax + at]);
            } else {
                e->mov(e->rax, e->ptr[e->rax + at]);
                e->mov(e->ptr[e->rsp + spill[a]], e->rax);
            }
        }
        // Outputs that are the same for every item: in a register of their
        // own while one is free, loaded once before the loop.
        std::vector<int> held(plan.output_register.size(), -1);
        for (size_t k = 0; k < held.size(); k++)
            if (plan.output_register[k] < 0 && plan.output_cell[k] && layout[inputs + k] >= 0 &&
                used < VALUE_REGISTERS)
                held[k] = used++;
        // Four items at a time first where the machine has AVX2 and a
        // register is left for uniform values; its upper halves are
        // cleared before the SSE2 loops.
        const bool wide = block_code_wide && avx2_here() && used <= WIDE_SCRATCH;
        for (size_t k = 0; k < held.size(); k++)
            if (held[k] >= 0)
                generator::same_everywhere(*e, wide ? Xmm(Ymm(held[k])) : Xmm(held[k]), plan.output_cell[k], wide ? 4 : 2);
        Xbyak::Label loop, tail, done;
        e->xor_(e->r9d, e->r9d);
        if (wide) {
            Xbyak::Label quad, quads_done;
            e->mov(e->rax, e->ptr[e->rsp + PAIRS_END]);
            e->and_(e->rax, -32);
            e->mov(e->ptr[e->rsp + QUADS_END], e->rax);
            e->cmp(e->r9, e->rax);
            e->jae(quads_done, Xbyak::CodeGenerator::T_NEAR);
            e->L(quad);
            generator quads{*e, plan, layout, xmm, regs.store_at, array_gpr, spill, held, 4};
            quads.body();
            e->add(e->r9, 32);
            e->cmp(e->r9, e->ptr[e->rsp + QUADS_END]);
            e->jb(quad, Xbyak::CodeGenerator::T_NEAR);
            e->L(quads_done);
            e->vzeroupper();
        }
        e->cmp(e->r9, e->ptr[e->rsp + PAIRS_END]);
        e->jae(tail, Xbyak::CodeGenerator::T_NEAR);
        e->L(loop);
        generator pairs{*e, plan, layout, xmm, regs.store_at, array_gpr, spill, held, 2};
        pairs.body();
        e->add(e->r9, 16);
        e->cmp(e->r9, e->ptr[e->rsp + PAIRS_END]);
        e->jb(loop, Xbyak::CodeGenerator::T_NEAR);
        e->L(tail);
        e->cmp(e->r9, e->ptr[e->rsp + END]);
        e->jae(done, Xbyak::CodeGenerator::T_NEAR);
        generator one{*e, plan, layout, xmm, regs.store_at, array_gpr, spill, held, 1};
        one.body();
        e->L(done);
        e->add(e->rsp, frame);
        for (size_t i = std::size(SAVED); i-- > 0;)
            e->pop(Reg64(SAVED[i]));
        e->ret();
        if (!e->seal())
            return false;
        loop_ = e->getCode<block_code_loop>();
        code_ = std::move(e);
    } catch (const Xbyak::Error &) {
        return false;
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

#endif
