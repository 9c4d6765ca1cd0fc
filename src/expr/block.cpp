// One formula over a block of items. The flat program is split once: the
// steps that read nothing that differs per item run once per call (the
// prelude), the others run step by step over up to LANES items at a time,
// each step a plain loop over arrays. A formula whose items could see each
// other (a variable read before the formula writes it), or that jumps
// (if, select, for, many), draws random numbers or calls a host function,
// runs item by item instead, exactly as single evaluations would. A block
// in which any item meets an error is run again item by item from the
// cells it started with, so that errors, and what an item that failed
// leaves behind, are the single evaluation's.
#include "expr/block_code.h"
#include "expr/expr.h"
#include "expr/expr_internal.h"
#include "expr/program.h"
#include "expr/vmath.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr size_t LANES = 256;

struct block_step {
    op_code op;
    int d, a, b, c;    // registers; -1: none
    double (*f1)(double);
    double (*f2)(double, double);
    builtin_kernel kernel;
    builtin_vector v1; // f1's vector form, or null
    builtin_vector2 v2; // f2's vector form, or null
    bool abs;           // f1 is abs
    int n, args;       // kernel: argument count, first argument in the argument table
};

// What a step reads, in the order it reads it.
void step_reads(const instruction &ins, std::vector<const double *> &out)
{
    out.clear();
    switch (ins.op) {
    case OP_MOV: case OP_NEG: case OP_F1: case OP_F1E:
        out = {ins.a};
        break;
    case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV: case OP_F2: case OP_F2E: case OP_MULF1:
        out = {ins.a, ins.b};
        break;
    case OP_MULADD: case OP_MULSUB: case OP_RMULSUB: case OP_ADDMUL: case OP_SUBMUL: case OP_ADDDIV:
    case OP_SUBDIV:
        out = {ins.a, ins.b, ins.c};
        break;
    case OP_F1MUL:
        out = {ins.a, ins.c};
        break;
    case OP_KERNEL:
        out.assign(ins.args, ins.args + ins.n);
        break;
    default:
        break;
    }
}

// The step's vector form over the block (a and b its arguments; for a
// one-argument built-in b is null), with the C library for the lanes the
// vector form leaves, errno checked there when the step reports errors.
// False when one of those lanes meets an error.
bool vector_into(const block_step &s, const double *a, const double *b, double *d, size_t m, bool checked,
                 const double *uniform_b = nullptr)
{
    // Straight into d unless d is an argument, which the lanes left to the
    // C library read afterwards. (A d written by a step that then fails is
    // one of the evaluator's own registers: nothing reads it again.)
    double buffer[LANES], refused[LANES];
    double *value = d != a && d != b ? d : buffer;
    bool all;
    if (uniform_b && s.v2 == vmath_pow && vmath_pow_halves_takes(*uniform_b))
        all = vmath_pow_halves(a, *uniform_b, value, refused, m);   // x^0.5, x^1.5, x^2 ...
    else
        all = b ? s.v2(a, b, value, refused, m) : s.v1(a, value, refused, m);
    if (!all) {
        errno = 0;
        for (size_t i = 0; i < m; i++)
            if (refused[i] != 0)
                value[i] = b ? s.f2(a[i], b[i]) : s.f1(a[i]);
        if (checked && errno)
            return false;
    }
    if (value != d)
        std::memcpy(d, value, m * sizeof *d);
    return true;
}

bool kernel_is_pure(builtin_kernel k)
{
    for (const builtin_function &f : builtin_functions)
        if (f.kernel == k)
            return f.pure;
    return false;
}

} // namespace

struct expr_block {
    compiled_expression *expr = nullptr;
    std::vector<double *> inputs;
    std::vector<const double *> outputs;
    bool by_blocks = false;

    std::vector<instruction> prelude;       // uniform steps, ended by OP_END
    std::vector<block_step> steps;
    std::vector<int> kernel_args;           // registers
    int registers = 0;
    std::vector<const double *> broadcast;  // per register: the uniform value it holds, or null
    std::vector<int> input_register;        // per input
    std::vector<bool> input_copied;         // the formula writes the input: copied, not read in place
    std::vector<int> output_register;       // per output; -1: the same for every item
    std::vector<bool> output_direct;        // per output: its steps may write the caller's array itself
    std::vector<int> first_write;           // per output: the first step that writes it
    std::vector<int> last_read;             // per input: the last step that reads it (-1: none)
    bool can_fail = false;                  // a step can meet an error (the block then runs item by item)
    std::vector<std::pair<double *, int>> cells;   // variables held in registers
    std::vector<int> input_of_register;     // per register: the input it holds unchanged (-1: none)
    std::vector<double> last_input;         // per input: the last item's, in a run by blocks
    std::vector<char> input_overwritten;    // per input: an output is written in place over it
    std::unique_ptr<double[]> scratch;
    std::vector<double *> base;             // per register: where its lanes are for this block
    std::vector<double *> held;             // cells set again before every item
    std::vector<double> held_values;        // their values when the call began
    bool filled = false;                    // the uniform registers hold their values
    code_plan plan;                         // the steps for machine code, when they can be
    bool coded = false;
    // Machine code made for the layouts of arrays met so far (a null code:
    // none could be made for that layout).
    std::vector<std::pair<code_layout, std::unique_ptr<block_code>>> codes;
    code_layout layout;                     // the current run's

    const block_code *code_for(const double *const *in, double *const *out, size_t count);

    int per_item(const double *const *in, double *const *out, int *errors, size_t from, size_t count, int first);
    bool run_steps(double *const *base, size_t m);
};

int expr_block_new(compiled_expression *expr, double *const *inputs, int input_count, const double *const *outputs,
                   int output_count, expr_block **out)
{
    if (!expr || !out || (input_count && !inputs) || (output_count && !outputs) || input_count < 0 ||
        output_count < 0)
        return EXPR_MISSING;
    if (!expr->program)
        return EXPR_NOT_COMPILED;
    std::unique_ptr<expr_block> b(new (std::nothrow) expr_block);
    if (!b)
        return EXPR_NO_MEMORY;
    try {
        b->expr = expr;
        b->inputs.assign(inputs, inputs + input_count);
        b->outputs.assign(outputs, outputs + output_count);
        const expr_program *p = expr->program;
        const double *slots = p->slots.get();
        auto is_slot = [&](const double *x) { return x >= slots && x < slots + p->slot_count; };
        std::vector<instruction> code(p->code.begin(), p->code.end() - 1);   // without OP_END
        bool blockable = true;
        for (const instruction &ins : code) {
            if (ins.op == OP_CALL || ins.op == OP_JMP || ins.op == OP_JZ || ins.op == OP_JLTZ ||
                ins.op == OP_JEQZ || ins.op == OP_JGTZ || (ins.op == OP_KERNEL && !kernel_is_pure(ins.kernel)))
                blockable = false;
        }
        // A variable the formula writes must be written before it is read
        // (inputs are set for every item): otherwise an item reads what the
        // one before it left.
        std::unordered_set<const double *> input_set(inputs, inputs + input_count), written, written_yet;
        for (const instruction &ins : code)
            if (!is_slot(ins.dst))
                written.insert(ins.dst);
        std::vector<const double *> reads;
        for (const instruction &ins : code) {
            if (!blockable)
                break;
            step_reads(ins, reads);
            for (const double *x : reads)
                if (!is_slot(x) && written.count(x) && !input_set.count(x) && !written_yet.count(x))
                    blockable = false;
            written_yet.insert(ins.dst);
        }
        if (blockable) {
            // What differs per item: the inputs, and whatever a step reading
            // them writes (and every other step writing the same place).
            // A place written twice holds two values in turn: it is kept per
            // item too, so that every reader sees the value it should.
            std::unordered_set<const double *> varying(input_set), once;
            for (const instruction &ins : code)
                if (!once.insert(ins.dst).second)
                    varying.insert(ins.dst);
            std::vector<bool> step_varies(code.size(), false);
            for (bool changed = true; changed;) {
                changed = false;
                for (size_t i = 0; i < code.size(); i++) {
                    if (step_varies[i])
                        continue;
                    step_reads(code[i], reads);
                    bool v = varying.count(code[i].dst) > 0;
                    for (const double *x : reads)
                        v = v || varying.count(x) > 0;
                    if (v) {
                        step_varies[i] = true;
                        varying.insert(code[i].dst);
                        changed = true;
                    }
                }
            }
            std::unordered_map<const double *, int> reg;
            auto register_of = [&](const double *x) {
                auto it = reg.find(x);
                if (it != reg.end())
                    return it->second;
                const int r = b->registers++;
                reg.emplace(x, r);
                b->broadcast.push_back(varying.count(x) ? nullptr : x);
                return r;
            };
            for (double *x : b->inputs) {
                b->input_register.push_back(register_of(x));
                b->input_copied.push_back(written.count(x) > 0);
            }
            for (size_t i = 0; i < code.size(); i++) {
                const instruction &ins = code[i];
                if (!step_varies[i]) {
                    b->prelude.push_back(ins);
                    continue;
                }
                block_step s{};
                s.op = ins.op;
                s.d = register_of(ins.dst);
                s.a = s.b = s.c = -1;
                s.f1 = nullptr;
                s.f2 = nullptr;
                s.kernel = nullptr;
                s.v1 = nullptr;
                s.v2 = nullptr;
                if (ins.op == OP_KERNEL) {
                    s.kernel = ins.kernel;
                    s.n = ins.n;
                    s.args = (int)b->kernel_args.size();
                    for (int k = 0; k < ins.n; k++)
                        b->kernel_args.push_back(register_of(ins.args[k]));
                } else {
                    s.a = ins.a ? register_of(ins.a) : -1;
                    s.b = ins.b ? register_of(ins.b) : -1;
                    s.c = ins.c ? register_of(ins.c) : -1;
                    if (ins.op == OP_F1 || ins.op == OP_F1E || ins.op == OP_MULF1 || ins.op == OP_F1MUL) {
                        s.f1 = ins.f1;
                        s.v1 = builtin_vector_of(ins.f1);
                        s.abs = builtin_is_abs(ins.f1);
                    }
                    if (ins.op == OP_F2 || ins.op == OP_F2E) {
                        s.f2 = ins.f2;
                        s.v2 = builtin_vector2_of(ins.f2);
                    }
                }
                b->steps.push_back(s);
            }
            for (const double *x : b->outputs) {
                auto it = reg.find(x);
                b->output_register.push_back(it != reg.end() && varying.count(x) ? it->second : -1);
            }
            // An output register that no input and no other output shares
            // can be the caller's array for the block: no copy afterwards.
            for (size_t k = 0; k < b->outputs.size(); k++) {
                const int r = b->output_register[k];
                bool direct = r >= 0 && std::find(b->input_register.begin(), b->input_register.end(), r) ==
                                            b->input_register.end();
                for (size_t j = 0; j < b->outputs.size(); j++)
                    direct = direct && (j == k || b->output_register[j] != r);
                b->output_direct.push_back(direct);
            }
            // An output over its own input (x over px, at the same places)
            // can still be written in place when no step can fail (the
            // items never run again from the inputs) and every read of the
            // input comes before the output's first write, or in that step.
            for (const block_step &st : b->steps)
                if (st.op == OP_DIV || st.op == OP_F1E || st.op == OP_F2E || st.op == OP_KERNEL ||
                    st.op == OP_ADDDIV || st.op == OP_SUBDIV)
                    b->can_fail = true;
            for (size_t k = 0; k < b->outputs.size(); k++) {
                int first = (int)b->steps.size();
                for (size_t i = 0; i < b->steps.size(); i++)
                    if (b->steps[i].d == b->output_register[k]) {
                        first = (int)i;
                        break;
                    }
                b->first_write.push_back(first);
            }
            for (size_t j = 0; j < b->inputs.size(); j++) {
                const int r = b->input_register[j];
                int last = -1;
                for (size_t i = 0; i < b->steps.size(); i++) {
                    const block_step &st = b->steps[i];
                    bool reads = st.a == r || st.b == r || st.c == r;
                    if (st.op == OP_KERNEL)
                        for (int a = 0; a < st.n; a++)
                            reads = reads || b->kernel_args[(size_t)(st.args + a)] == r;
                    if (reads)
                        last = (int)i;
                }
                b->last_read.push_back(last);
            }
            for (const auto &[x, r] : reg)
                if (!is_slot(x) && varying.count(x))
                    b->cells.emplace_back(const_cast<double *>(x), r);
            b->input_of_register.assign((size_t)b->registers, -1);
            b->last_input.resize(b->inputs.size());
            b->input_overwritten.resize(b->inputs.size());
            for (size_t k = 0; k < b->inputs.size(); k++)
                if (!b->input_copied[k])
                    b->input_of_register[(size_t)b->input_register[k]] = (int)k;
            instruction end{};
            end.op = OP_END;
            b->prelude.push_back(end);
            b->scratch.reset(new double[(size_t)b->registers * LANES]);
            b->base.resize((size_t)b->registers);
            b->by_blocks = true;
            if (!b->can_fail) {
                code_plan &plan = b->plan;
                for (const block_step &st : b->steps)
                    plan.steps.push_back({st.op, st.d, st.a, st.b, st.c});
                for (const double *v : b->broadcast)
                    plan.uniform.push_back(v != nullptr);
                plan.input_register = b->input_register;
                plan.output_register = b->output_register;
                plan.output_cell = b->outputs;
                plan.lanes = b->scratch.get();
                plan.lane_stride = LANES;
                b->coded = block_code_can_build(plan);
            }
        }
    } catch (const std::bad_alloc &) {
        return EXPR_NO_MEMORY;
    }
    *out = b.release();
    return EXPR_OK;
}

int expr_block_hold(expr_block *block, double *const *cells, int count)
{
    if (!block || count < 0 || (count && !cells))
        return EXPR_MISSING;
    try {
        block->held.assign(cells, cells + count);
        block->held_values.resize(block->held.size());
    } catch (const std::bad_alloc &) {
        return EXPR_NO_MEMORY;
    }
    const expr_program *p = block->expr->program;
    for (const instruction &ins : p->code)
        if (std::find(block->held.begin(), block->held.end(), ins.dst) != block->held.end())
            block->by_blocks = false;
    return EXPR_OK;
}

bool expr_block_by_blocks(const expr_block *block)
{
    return block && block->by_blocks;
}

bool expr_block_machine_code(const expr_block *block)
{
    return block && block->by_blocks && block->coded;
}

void expr_block_free(expr_block *block)
{
    delete block;
}

// Items [from, from + count) one at a time, as single evaluations.
int expr_block::per_item(const double *const *in, double *const *out, int *errors, size_t from, size_t count,
                         int first)
{
    double result;
    for (size_t i = from; i < from + count; i++) {
        for (size_t k = 0; k < held.size(); k++)
            *held[k] = held_values[k];
        for (size_t k = 0; k < inputs.size(); k++)
            *inputs[k] = in[k][i];
        const int err = expr_program_run(expr->program, &result);
        if (err && !first)
            first = err;
        if (errors)
            errors[i] = err;
        for (size_t k = 0; k < outputs.size(); k++)
            if (out[k])
                out[k][i] = *outputs[k];
    }
    return first;
}

// The steps over m items; false when an item meets an error.
bool expr_block::run_steps(double *const *base, size_t m)
{
    bool ok = true;
    for (const block_step &s : steps) {
        double *d = base[s.d];
        const double *a = s.a >= 0 ? base[s.a] : nullptr;
        const double *b = s.b >= 0 ? base[s.b] : nullptr;
        const double *c = s.c >= 0 ? base[s.c] : nullptr;
        switch (s.op) {
        case OP_MOV: for (size_t i = 0; i < m; i++) d[i] = a[i]; break;
        case OP_ADD: for (size_t i = 0; i < m; i++) d[i] = a[i] + b[i]; break;
        case OP_SUB: for (size_t i = 0; i < m; i++) d[i] = a[i] - b[i]; break;
        case OP_MUL: for (size_t i = 0; i < m; i++) d[i] = a[i] * b[i]; break;
        case OP_NEG: for (size_t i = 0; i < m; i++) d[i] = -a[i]; break;
        case OP_DIV:
            for (size_t i = 0; i < m; i++)
                ok = ok && b[i] != 0;
            if (!ok)
                return false;
            for (size_t i = 0; i < m; i++) d[i] = a[i] / b[i];
            break;
        // A vector form takes the lanes in its range, the C library the
        // rest, errors and all, as item by item.
        case OP_F1:
            if (s.v1) {
                vector_into(s, a, nullptr, d, m, false);
                break;
            }
            if (s.abs) {
                for (size_t i = 0; i < m; i++) d[i] = std::fabs(a[i]);
                break;
            }
            for (size_t i = 0; i < m; i++) d[i] = s.f1(a[i]);
            break;
        case OP_F2:
            if (s.v2) {
                vector_into(s, a, b, d, m, false, broadcast[(size_t)s.b] ? b : nullptr);
                break;
            }
            for (size_t i = 0; i < m; i++) d[i] = s.f2(a[i], b[i]);
            break;
        case OP_F1E:
            if (s.v1) {
                if (!vector_into(s, a, nullptr, d, m, true))
                    return false;
                break;
            }
            errno = 0;
            for (size_t i = 0; i < m; i++) d[i] = s.f1(a[i]);
            if (errno)
                return false;
            break;
        case OP_F2E:
            if (s.v2) {
                if (!vector_into(s, a, b, d, m, true, broadcast[(size_t)s.b] ? b : nullptr))
                    return false;
                break;
            }
            errno = 0;
            for (size_t i = 0; i < m; i++) d[i] = s.f2(a[i], b[i]);
            if (errno)
                return false;
            break;
        case OP_KERNEL: {
            const double *args[64];
            std::vector<const double *> many;
            const double **arg = args;
            if (s.n > 64) {
                many.resize((size_t)s.n);
                arg = many.data();
            }
            for (size_t i = 0; i < m; i++) {
                for (int k = 0; k < s.n; k++)
                    arg[k] = base[kernel_args[(size_t)(s.args + k)]] + i;
                if (s.kernel(arg, s.n, d + i))
                    return false;
            }
            break;
        }
        case OP_MULADD: for (size_t i = 0; i < m; i++) { double x = a[i] * b[i]; d[i] = x + c[i]; } break;
        case OP_MULSUB: for (size_t i = 0; i < m; i++) { double x = a[i] * b[i]; d[i] = x - c[i]; } break;
        case OP_RMULSUB: for (size_t i = 0; i < m; i++) { double x = a[i] * b[i]; d[i] = c[i] - x; } break;
        case OP_ADDMUL: for (size_t i = 0; i < m; i++) { double x = a[i] + b[i]; d[i] = x * c[i]; } break;
        case OP_SUBMUL: for (size_t i = 0; i < m; i++) { double x = a[i] - b[i]; d[i] = x * c[i]; } break;
        case OP_ADDDIV:
        case OP_SUBDIV:
            for (size_t i = 0; i < m; i++)
                ok = ok && c[i] != 0;
            if (!ok)
                return false;
            if (s.op == OP_ADDDIV)
                for (size_t i = 0; i < m; i++) { double x = a[i] + b[i]; d[i] = x / c[i]; }
            else
                for (size_t i = 0; i < m; i++) { double x = a[i] - b[i]; d[i] = x / c[i]; }
            break;
        case OP_MULF1:
            if (s.v1) {
                double product[LANES];
                for (size_t i = 0; i < m; i++) product[i] = a[i] * b[i];
                vector_into(s, product, nullptr, d, m, false);
                break;
            }
            for (size_t i = 0; i < m; i++) d[i] = s.f1(a[i] * b[i]);
            break;
        case OP_F1MUL:
            if (s.v1) {
                double value[LANES];
                vector_into(s, a, nullptr, value, m, false);
                for (size_t i = 0; i < m; i++) d[i] = value[i] * c[i];
                break;
            }
            for (size_t i = 0; i < m; i++) d[i] = s.f1(a[i]) * c[i];
            break;
        default:
            return false;
        }
    }
    return true;
}

// The machine code for this run's arrays, made the first time their layout
// is met; null when there is none. An output array must be apart from
// every other array or the same array (the code reads an item's inputs
// before it writes the item's outputs, and no other item's).
const block_code *expr_block::code_for(const double *const *in, double *const *out, size_t count)
{
    if (!expr_machine_code)
        return nullptr;
    const size_t n_in = inputs.size(), n = n_in + outputs.size();
    auto array = [&](size_t a) -> const double * { return a < n_in ? in[a] : out[a - n_in]; };
    layout.resize(n);
    for (size_t a = 0; a < n; a++) {
        const double *p = array(a);
        layout[a] = p ? (int)a : -1;
        for (size_t b = 0; b < a && p; b++) {
            const double *q = array(b);
            if (!q)
                continue;
            if (p == q) {
                layout[a] = layout[b];
                break;
            }
            if (a >= n_in && p < q + count && q < p + count)
                return nullptr;
        }
    }
    for (const auto &[known, code] : codes)
        if (known == layout)
            return code->built() ? code.get() : nullptr;
    auto code = std::make_unique<block_code>();
    code->build(plan, layout);
    if (codes.size() == 8)   // layouts change seldom; the oldest goes
        codes.erase(codes.begin());
    codes.emplace_back(layout, std::move(code));
    return codes.back().second->built() ? codes.back().second.get() : nullptr;
}

int expr_block_run(expr_block *b, const double *const *in, double *const *out, int *errors, size_t count)
{
    if (!b || (!b->inputs.empty() && !in) || (!b->outputs.empty() && !out))
        return EXPR_MISSING;
    if (count == 0)
        return EXPR_OK;
    for (size_t k = 0; k < b->held.size(); k++)
        b->held_values[k] = *b->held[k];
    if (!b->by_blocks)
        return b->per_item(in, out, errors, 0, count, EXPR_OK);
    double ignored;
    if (expr_code_run(b->prelude.data(), b->expr, nullptr, &ignored) != EXPR_OK)
        return b->per_item(in, out, errors, 0, count, EXPR_OK);
    // Registers of values that are the same for every item hold them in
    // every lane, filled once a call.
    double *scratch = b->scratch.get();
    std::vector<double *> &base = b->base;
    for (int r = 0; r < b->registers; r++) {
        double *lanes = base[(size_t)r] = scratch + (size_t)r * LANES;
        // (Filled again only when the value changed since the last call.)
        const double *v = b->broadcast[(size_t)r];
        if (v && (!b->filled || std::memcmp(lanes, v, sizeof *v) != 0))
            std::fill_n(lanes, LANES, *v);
    }
    b->filled = true;
    const block_code *code = b->coded && count > 1 ? b->code_for(in, out, count - 1) : nullptr;
    if (code) {
        // The machine code runs every item but the last; the last runs as
        // a single evaluation, which leaves the cells as the items would.
        const size_t m = count - 1;
        code->run(in, out, scratch, m);
        if (errors)
            std::fill_n(errors, m, EXPR_OK);
        return b->per_item(in, out, errors, m, 1, EXPR_OK);
    }
    // An output is written in place unless its array overlaps an input
    // array (a step would then overwrite an input still to be read).
    bool in_place[64];
    const size_t direct_outputs = std::min<size_t>(b->outputs.size(), 64);
    for (size_t k = 0; k < direct_outputs; k++) {
        in_place[k] = out[k] && b->output_direct[k];
        for (size_t j = 0; j < b->inputs.size() && in_place[k]; j++)
            if (out[k] < in[j] + count && in[j] < out[k] + count)
                in_place[k] = out[k] == in[j] && !b->can_fail && !b->input_copied[j] &&
                              b->last_read[j] <= b->first_write[k];
        // (Nor over another output's array: each output's register must
        // keep its own values until the block ends.)
        for (size_t j = 0; j < b->outputs.size() && in_place[k]; j++)
            if (j != k && out[j] && out[k] < out[j] + count && out[j] < out[k] + count)
                in_place[k] = false;
    }
    // The last item's inputs of each block, kept for the cells where an
    // output is written in place over the input's array.
    double *last_input = b->last_input.data();
    std::vector<char> &overwritten = b->input_overwritten;
    for (size_t j = 0; j < b->inputs.size(); j++) {
        overwritten[j] = false;
        for (size_t k = 0; k < direct_outputs; k++)
            overwritten[j] = overwritten[j] || (in_place[k] && out[k] == in[j]);
    }
    int first = EXPR_OK;
    for (size_t from = 0; from < count; from += LANES) {
        const size_t m = std::min(LANES, count - from);
        for (size_t k = 0; k < direct_outputs; k++) {
            const int r = b->output_register[k];
            if (r >= 0 && b->output_direct[k])
                base[(size_t)r] = in_place[k] ? out[k] + from : scratch + (size_t)r * LANES;
        }
        for (size_t k = 0; k < b->inputs.size(); k++) {
            const int r = b->input_register[k];
            if (b->input_copied[k]) {
                base[(size_t)r] = scratch + (size_t)r * LANES;
                std::memcpy(base[(size_t)r], in[k] + from, m * sizeof(double));
            } else {
                base[(size_t)r] = const_cast<double *>(in[k] + from);
            }
        }
        for (size_t k = 0; k < b->inputs.size(); k++)
            if (overwritten[k])
                last_input[k] = in[k][from + m - 1];
        // The steps write registers only: a block that failed left the
        // cells as they were, ready for the items to run one at a time.
        if (!b->run_steps(base.data(), m)) {
            first = b->per_item(in, out, errors, from, m, first);
            continue;
        }
        for (const auto &[cell, r] : b->cells) {
            const int k = b->input_of_register[(size_t)r];
            *cell = k >= 0 && overwritten[k] ? last_input[k] : base[(size_t)r][m - 1];
        }
        for (size_t k = 0; k < b->outputs.size(); k++) {
            if (!out[k])
                continue;
            const int r = b->output_register[k];
            if (r >= 0) {
                if (base[(size_t)r] != out[k] + from)
                    std::memcpy(out[k] + from, base[(size_t)r], m * sizeof(double));
            } else {
                std::fill_n(out[k] + from, m, *b->outputs[k]);
            }
        }
        if (errors)
            std::fill_n(errors + from, m, EXPR_OK);
    }
    return first;
}
