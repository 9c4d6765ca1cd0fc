// Machine code for a block's arithmetic: the steps of a formula made of
// additions, subtractions, multiplications, negations and moves run as one
// loop over the items, two items at a time in SSE2 registers (one at a
// time for the last odd item), every value held in a register from the
// item's inputs to its outputs. Each step rounds as the evaluator's step
// does (a fused step rounds twice, as its two steps would), so the items
// come out with the same bits.
#pragma once

#include "expr/program.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace x86 {
class code;
}

struct code_step {
    op_code op;
    int d, a, b, c;   // registers; -1: none
};

// What the code is made from. A uniform register holds one value for every
// item, in the first two lanes of its place in `lanes` (16-byte aligned,
// `lane_stride` doubles apart), filled before every run; the others live in
// machine registers.
struct code_plan {
    std::vector<code_step> steps;
    std::vector<bool> uniform;          // per register
    std::vector<int> input_register;    // per input
    std::vector<int> output_register;   // per output; -1: the same for every item
    std::vector<const double *> output_cell;   // per output: where that value is when the loop runs
    const double *lanes = nullptr;
    size_t lane_stride = 0;
};

// Which arrays a run is given, inputs first, then outputs: per array, -1
// for a null output array (not wanted), otherwise the first array of the
// list that is the same array (itself when it is the first). The code is
// made for one layout; arrays that are the same are one pointer in it.
using code_layout = std::vector<int>;

// The loop over items [0, end / 8): in[k] and out[k] as expr_block_run
// takes them. Every output of an item is written after all its inputs are
// read.
using block_code_loop = void (*)(const double *const *in, double *const *out, const double *lanes,
                                 size_t pairs_end, size_t end);

class block_code {
public:
    block_code();
    block_code(const block_code &) = delete;
    block_code &operator=(const block_code &) = delete;
    ~block_code();

    // False, leaving no code, when a step is not one the code knows, the
    // formula needs more values at once than there are registers, or the
    // machine is not x86-64.
    bool build(const code_plan &plan, const code_layout &layout);
    bool built() const { return loop_ != nullptr; }
    void run(const double *const *in, double *const *out, const double *lanes, size_t count) const
    {
        loop_(in, out, lanes, (count & ~(size_t)1) * sizeof(double), count * sizeof(double));
    }

private:
    std::unique_ptr<x86::code> code_;   // its memory
    block_code_loop loop_ = nullptr;
};

// Whether code made from now on runs four items at a time where the machine
// has AVX2 (the default; the same bits as two at a time).
extern bool block_code_wide;

// Whether the plan's steps are all ones the code knows (checked before any
// layout is built).
bool block_code_can_build(const code_plan &plan);
