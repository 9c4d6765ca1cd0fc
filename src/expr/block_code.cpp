#include "expr/block_code.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#if defined(__x86_64__)
#include "expr/x86_code.h"
#endif

block_code::~block_code()
{
#if defined(__x86_64__)
    x86::unmap(memory_, size_);
#endif
}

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

using namespace x86;

// The loop's registers: rdx keeps the uniform lanes, r9 is the byte offset
// of the item, rax is for passing values; the arrays' pointers are in the
// other general registers while there are enough (the rest in the frame).
// xmm15 is the scratch register a step computes in; xmm0-14 hold the
// formula's values.
constexpr int ARRAY_REGISTERS[] = {RBX, RBP, R12, R13, R14, R15, RCX, R8, R10, R11, RSI, RDI};
constexpr int SAVED[] = {RBX, RBP, R12, R13, R14, R15};
constexpr int SCRATCH = 15;
constexpr int VALUE_REGISTERS = 15;

// The frame: the loop's two bounds, the two pointer tables, then the
// pointers of arrays without a register.
constexpr int32_t PAIRS_END = 0, END = 8, IN_TABLE = 16, OUT_TABLE = 24, SPILLED = 32;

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
    emitter &e;
    const code_plan &plan;
    const code_layout &layout;
    const std::vector<int> &xmm;        // per register; -1: uniform
    const std::vector<size_t> &store_at;   // per output
    const std::vector<int> &array_gpr;  // per array of the layout: its register, or -1 (in the frame)
    const std::vector<int32_t> &spill;  // per array: its place in the frame
    const std::vector<int> &held;       // per output: the register holding its value for every item, or -1
    bool packed;

    int prefix() const { return packed ? 0x66 : 0xf2; }
    memory lanes_of(int r) const
    {
        return {RDX, -1, (int32_t)((size_t)r * plan.lane_stride * sizeof(double))};
    }
    // The item's place in array slot (an input, or inputs + an output).
    memory item_of(size_t slot)
    {
        const size_t a = (size_t)layout[slot];
        if (array_gpr[a] >= 0)
            return {array_gpr[a], R9, 0};
        e.wide(LOAD, RAX, memory{RSP, -1, spill[a]});
        return {RAX, R9, 0};
    }
    // x = register r's value
    void take(int x, int r)
    {
        if (xmm[(size_t)r] < 0) {
            if (packed)
                e.sse(0x66, MOVAPD, x, lanes_of(r));
            else
                e.sse(0xf2, MOVE_LOAD, x, lanes_of(r));   // movsd
        } else if (xmm[(size_t)r] != x) {
            e.sse(0x66, MOVAPD, x, xmm[(size_t)r]);
        }
    }
    // x op= register r's value
    void apply(int op, int x, int r)
    {
        if (xmm[(size_t)r] < 0)
            e.sse(prefix(), op, x, lanes_of(r));
        else
            e.sse(prefix(), op, x, xmm[(size_t)r]);
    }

    void step(const code_step &s)
    {
        const int d = xmm[(size_t)s.d];
        switch (s.op) {
        case OP_MOV:
            take(d, s.a);
            return;
        case OP_NEG:
            take(SCRATCH, s.a);
            e.address(sign_bits);
            e.sse(0x66, XORPD, SCRATCH, memory{RAX, -1, 0});
            break;
        case OP_ADD: case OP_SUB: case OP_MUL:
            take(SCRATCH, s.a);
            apply(s.op == OP_ADD ? ADD : s.op == OP_SUB ? SUB : MUL, SCRATCH, s.b);
            break;
        case OP_MULADD: case OP_MULSUB:
            take(SCRATCH, s.a);
            apply(MUL, SCRATCH, s.b);
            apply(s.op == OP_MULADD ? ADD : SUB, SCRATCH, s.c);
            break;
        case OP_ADDMUL: case OP_SUBMUL:
            take(SCRATCH, s.a);
            apply(s.op == OP_ADDMUL ? ADD : SUB, SCRATCH, s.b);
            apply(MUL, SCRATCH, s.c);
            break;
        default:   // OP_RMULSUB: c - a * b
            take(SCRATCH, s.a);
            apply(MUL, SCRATCH, s.b);
            take(d, s.c);
            e.sse(prefix(), SUB, d, SCRATCH);
            return;
        }
        e.sse(0x66, MOVAPD, d, SCRATCH);
    }

    void body()
    {
        const int move = packed ? 0x66 : 0xf2;   // movupd or movsd
        const size_t inputs = plan.input_register.size();
        for (size_t k = 0; k < inputs; k++)
            e.sse(move, MOVE_LOAD, xmm[(size_t)plan.input_register[k]], item_of(k));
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
        const int move = packed ? 0x66 : 0xf2;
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
                same_everywhere(e, x, plan.output_cell[k]);
            }
            e.sse(move, MOVE_STORE, x, item_of(inputs + k));
        }
    }

    // x = the double at cell, in both lanes
    static void same_everywhere(emitter &e, int x, const double *cell)
    {
        e.address(cell);
        e.sse(0xf2, MOVE_LOAD, x, memory{RAX, -1, 0});   // movsd
        e.sse(0x66, UNPCKLPD, x, x);
    }
};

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

    emitter e;
    for (int r : SAVED)
        e.push(r);
    e.bytes({0x48, 0x81, 0xec});               // sub rsp, frame
    e.u32((uint32_t)frame);
    e.wide(STORE, RCX, memory{RSP, -1, PAIRS_END});
    e.wide(STORE, R8, memory{RSP, -1, END});
    e.wide(STORE, RDI, memory{RSP, -1, IN_TABLE});
    e.wide(STORE, RSI, memory{RSP, -1, OUT_TABLE});
    for (size_t a = 0; a < arrays; a++) {
        if (layout[a] != (int)a)
            continue;
        const bool input = a < inputs;
        e.wide(LOAD, RAX, memory{RSP, -1, input ? IN_TABLE : OUT_TABLE});
        const int32_t at = (int32_t)((input ? a : a - inputs) * sizeof(double *));
        if (array_gpr[a] >= 0) {
            e.wide(LOAD, array_gpr[a], memory{RAX, -1, at});
        } else {
            e.wide(LOAD, RAX, memory{RAX, -1, at});
            e.wide(STORE, RAX, memory{RSP, -1, spill[a]});
        }
    }
    // Outputs that are the same for every item: in a register of their own
    // while one is free, loaded once before the loop.
    std::vector<int> held(plan.output_register.size(), -1);
    for (size_t k = 0; k < held.size(); k++)
        if (plan.output_register[k] < 0 && plan.output_cell[k] && layout[inputs + k] >= 0 &&
            used < VALUE_REGISTERS) {
            held[k] = used++;
            generator::same_everywhere(e, held[k], plan.output_cell[k]);
        }
    e.bytes({0x45, 0x31, 0xc9});               // xor r9d, r9d
    e.wide(COMPARE, R9, memory{RSP, -1, PAIRS_END});
    const size_t to_tail = e.jump(JAE);
    const size_t loop = e.code.size();
    generator pairs{e, plan, layout, xmm, regs.store_at, array_gpr, spill, held, true};
    pairs.body();
    e.bytes({0x49, 0x83, 0xc1, 0x10});         // add r9, 16
    e.wide(COMPARE, R9, memory{RSP, -1, PAIRS_END});
    e.land(e.jump(JB), loop);
    e.land(to_tail, e.code.size());
    e.wide(COMPARE, R9, memory{RSP, -1, END});
    const size_t to_done = e.jump(JAE);
    generator one{e, plan, layout, xmm, regs.store_at, array_gpr, spill, held, false};
    one.body();
    e.land(to_done, e.code.size());
    e.bytes({0x48, 0x81, 0xc4});               // add rsp, frame
    e.u32((uint32_t)frame);
    for (size_t i = std::size(SAVED); i-- > 0;)
        e.pop(SAVED[i]);
    e.byte(0xc3);                              // ret

    size_t size;
    void *memory = executable(e.code, &size);
    if (!memory)
        return false;
    memory_ = memory;
    size_ = size;
    loop_ = reinterpret_cast<block_code_loop>(memory);
    return true;
}

#endif
