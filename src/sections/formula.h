// The engine's formulas: each section formula is an `expression` with its own
// lists, compiled at load time and fed the engine variables before it runs.
#pragma once

#include "expr/expr.h"

#include <string>

constexpr int EXPRESSION_ENGINE_VAR_COUNT = 8;
// A formula longer than this is shown in a "PROBLEM" box before compiling.
constexpr size_t EXPRESSION_TEXT_WARN = 512;

// Allocated zero-filled by the section type that owns it, inside private
// data that lives as long as the process.
struct expression {
    std::string text;                 // set by the owner; spaces are removed by initExpression
    function_list *functions = nullptr;
    value_list *variables = nullptr;
    value_list *constants = nullptr;
    compiled_expression *compiled = nullptr;
    double result = 0;
    int error = 0;                    // code of the last step
    double *engine_cells[EXPRESSION_ENGINE_VAR_COUNT] = {};   // made on first use

    expression() = default;
    expression(const expression &) = delete;
    expression &operator=(const expression &) = delete;
    ~expression();   // releases the compiled form and the lists
};

void initExpression(expression *e);
// "t", "tend", "beat", "fps", "vpWidth", "vpHeight", "rttWidth", "rttHeight".
void expression_set_engine_vars(expression *e);
// The cell of a variable the formula assigns, bound once after
// initExpression and read after every evaluation; a name the formula never
// mentions reads as a cell that stays 0.
const double *expression_output(expression *e, const char *name);
// Whether the formula names the variable at all (an output it never names
// keeps the reader's own value).
bool expression_mentions(expression *e, const char *name);
// The cell of a variable the section writes before evaluating (made, with
// 0, when the formula does not name it); null when the lists could not be
// made. Bound once: inputs are then written straight into it.
double *expression_variable(expression *e, const char *name);
// Evaluates into e->result and stores the code in e->error; returns it.
int expression_evaluate(expression *e);

// One formula over many items: its input cells take their values from
// arrays, its output cells are read back into arrays after each item, with
// the values, errors and cells of evaluating it item after item. Bound once
// after initExpression (and after the cells are made); freed with its owner.
struct expression_items {
    expr_block *block = nullptr;

    expression_items() = default;
    expression_items(const expression_items &) = delete;
    expression_items &operator=(const expression_items &) = delete;
    ~expression_items();
};

// False when the formula did not compile or the block could not be made.
// `engine_vars_each_item`: the engine variables are set again before every
// item (as where each item's evaluation once set them itself), so that a
// formula that changes one sees the engine's value at every item.
bool expression_items_bind(expression *e, expression_items *items, double *const *inputs, int input_count,
                           const double *const *outputs, int output_count, bool engine_vars_each_item = false);
