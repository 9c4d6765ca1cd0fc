// Shared between the compiler, the evaluator and the built-in functions.
#pragma once

#include "expr/expr.h"

// The cell of `name`, made with `initial` when missing and `create` is set.
int value_list_cell_create(value_list *list, const char *name, double **cell, bool create, double initial);

// How the evaluator runs a built-in function.
enum builtin_shape : uint8_t {
    SHAPE_UNARY,          // f1(x), IEEE: never an error
    SHAPE_UNARY_ERRNO,    // f1(x), a library domain or range error gives 19
    SHAPE_BINARY,         // f2(x, y), IEEE
    SHAPE_BINARY_ERRNO,   // f2(x, y), library errors give 19
    SHAPE_KERNEL,         // kernel over already evaluated arguments
    SHAPE_IF,             // lazy: only the chosen branch is evaluated
    SHAPE_SELECT,
    SHAPE_FOR,
    SHAPE_MANY,
};

using builtin_kernel = int (*)(const double *const *args, int count, double *result);

struct builtin_function {
    const char *name;
    int min_args, max_args;     // -1: no maximum
    expr_function callback;
    builtin_shape shape;
    double (*f1)(double);
    double (*f2)(double, double);
    builtin_kernel kernel;
    bool pure;                  // same arguments, same result: may be folded
};

constexpr int BUILTIN_FUNCTION_COUNT = 50;
extern const builtin_function builtin_functions[BUILTIN_FUNCTION_COUNT];

// The built-in behind a callback, or null for a host function.
const builtin_function *builtin_find(expr_function callback);

// The vector form of a one-argument built-in (see expr/vmath.h), or null.
using builtin_vector = bool (*)(const double *in, double *out, double *refused, size_t n);
builtin_vector builtin_vector_of(double (*f1)(double));
// The same for a two-argument built-in.
using builtin_vector2 = bool (*)(const double *a, const double *b, double *out, double *refused, size_t n);
builtin_vector2 builtin_vector2_of(double (*f2)(double, double));
// Whether a one-argument built-in is abs (a block evaluates it in line).
bool builtin_is_abs(double (*f1)(double));

// Callbacks of the operators, which the compiler puts into function nodes.
int op_add(compiled_expression *, expression_node *, int, double **, int, double *);
int op_sub(compiled_expression *, expression_node *, int, double **, int, double *);
int op_mul(compiled_expression *, expression_node *, int, double **, int, double *);
int op_div(compiled_expression *, expression_node *, int, double **, int, double *);
int op_neg(compiled_expression *, expression_node *, int, double **, int, double *);
int op_statements(compiled_expression *, expression_node *, int, double **, int, double *);

// Builds the evaluator's flat program from a compiled tree.
int expr_program_build(compiled_expression *expr);
// (Running it: expr_program_run, in expr/program.h.)
void expr_program_free(expr_program *program);
