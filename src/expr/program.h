// The evaluator's flat program, shared by the single evaluation (one item
// at a time) and the block evaluation (one formula over many items).
#pragma once

#include "expr/expr.h"
#include "expr/expr_internal.h"
#include "expr/program_code.h"

#include <cstdint>
#include <memory>
#include <vector>

enum op_code : uint8_t {
    OP_END, OP_MOV, OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_NEG,
    OP_F1, OP_F1E, OP_F2, OP_F2E, OP_KERNEL, OP_CALL,
    OP_JMP, OP_JZ, OP_JLTZ, OP_JEQZ, OP_JGTZ,
    // Two arithmetic steps in one, made by fuse(); each rounds as the two
    // separate steps would.
    OP_MULADD,   // a * b + c
    OP_MULSUB,   // a * b - c
    OP_RMULSUB,  // c - a * b
    OP_ADDMUL,   // (a + b) * c
    OP_SUBMUL,   // (a - b) * c
    OP_ADDDIV,   // (a + b) / c
    OP_SUBDIV,   // (a - b) / c
    OP_MULF1,    // f1(a * b)
    OP_F1MUL,    // f1(a) * c
    OP_COUNT
};

struct instruction {
    op_code op;
    int32_t n;            // jump target, or kernel argument count
    double *dst;
    const double *a, *b, *c;
    union {
        double (*f1)(double);
        double (*f2)(double, double);
        builtin_kernel kernel;
        expression_node *node;
    };
    const double *const *args;   // kernel arguments
};

struct expr_program {
    compiled_expression *expr;
    std::vector<instruction> code;
    std::unique_ptr<double[]> slots;        // constants and temporaries
    std::unique_ptr<bool[]> slot_constant;
    std::vector<const double *> arg_table;
    std::vector<int32_t> kernel_arg_offset; // per instruction, resolved at the end
    const double *result = nullptr;
    int slot_count = 0;
    // A program of one step that cannot fail runs through this, without
    // the dispatch; null otherwise.
    int (*quick)(const instruction *, const double *result_place, double *result) = nullptr;
    // The whole program as machine code, where it could be made.
    std::unique_ptr<program_code> machine;
};

// Runs instructions up to their OP_END; the result place is written only on
// success.
int expr_code_run(const instruction *code, compiled_expression *expr, const double *result_place, double *result);

// The whole program: one call, straight into the threaded code (or the
// one step).
inline int expr_program_run(expr_program *p, double *result)
{
    if (p->machine)
        return p->machine->run(result);
    if (p->quick)
        return p->quick(p->code.data(), p->result, result);
    return expr_code_run(p->code.data(), p->expr, p->result, result);
}
