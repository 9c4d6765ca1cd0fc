// Fuzz entry: formula text through the compiler, then every evaluator on its
// own compiled copy from fresh variables: the node tree, the program as
// machine code and as threaded code, and the formula over a few items by
// blocks (machine code and the evaluator) against item after item. All must
// give the same codes and values. Texts with "for" are not evaluated (the
// language can loop for ever by design), and texts with a random function
// are only run, never compared.
#include "expr/builtins.h"
#include "expr/expr.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The variables a block reads per item (x, y) and writes back (all four).
constexpr const char *CELL_NAMES[] = {"x", "y", "u", "v"};
constexpr int CELLS = 4, INPUTS = 2;
constexpr size_t ITEMS = 5;
const double ITEM_INPUTS[INPUTS][ITEMS] = {{0, 1.5, NAN, -0.0, 0.5}, {0, -2, 1e308, INFINITY, 3}};

struct compiled_copy {
    value_list *variables = nullptr;
    compiled_expression *ce = nullptr;
    double *cells[CELLS] = {};
    int code = 0;
    compiled_copy(function_list *functions, value_list *constants, const char *text, bool machine_code = true)
    {
        value_list_new(&variables);
        for (int i = 0; i < CELLS; i++) {
            value_list_set(variables, CELL_NAMES[i], 0);
            value_list_cell(variables, CELL_NAMES[i], &cells[i]);
        }
        compiled_expression_new(functions, variables, constants, &ce);
        expr_machine_code = machine_code;
        code = compile_expression(ce, text);
        expr_machine_code = true;
    }
    ~compiled_copy()
    {
        compiled_expression_free(ce);
        value_list_free(variables);
    }
};

// What running the formula over the items gave: each item's outputs and
// code, the first error, and the cells left behind.
struct items_outcome {
    double out[CELLS][ITEMS] = {};
    int errors[ITEMS] = {};
    int first = 0;
    double left[CELLS] = {};
};

items_outcome item_after_item(compiled_copy &c)
{
    items_outcome o;
    for (size_t i = 0; i < ITEMS; i++) {
        for (int k = 0; k < INPUTS; k++)
            *c.cells[k] = ITEM_INPUTS[k][i];
        double result = 0;
        o.errors[i] = evaluate_expression(c.ce, &result);
        if (o.errors[i] && !o.first)
            o.first = o.errors[i];
        for (int k = 0; k < CELLS; k++)
            o.out[k][i] = *c.cells[k];
    }
    for (int k = 0; k < CELLS; k++)
        o.left[k] = *c.cells[k];
    return o;
}

items_outcome by_blocks(compiled_copy &c, bool machine_code)
{
    items_outcome o;
    expr_block *block = nullptr;
    if (expr_block_new(c.ce, c.cells, INPUTS, c.cells, CELLS, &block) != 0)
        std::abort();
    const double *in[INPUTS] = {ITEM_INPUTS[0], ITEM_INPUTS[1]};
    double *out[CELLS] = {o.out[0], o.out[1], o.out[2], o.out[3]};
    expr_machine_code = machine_code;
    o.first = expr_block_run(block, in, out, o.errors, ITEMS);
    expr_machine_code = true;
    expr_block_free(block);
    for (int k = 0; k < CELLS; k++)
        o.left[k] = *c.cells[k];
    return o;
}

bool same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b || std::memcmp(&a, &b, sizeof a) == 0;
}

void differ(const std::string &text, const char *what, double a, int a_code, double b, int b_code)
{
    std::fprintf(stderr, "evaluators differ on [%s]: %s: %d %.17g against %d %.17g\n", text.c_str(), what, a_code, a,
                 b_code, b);
    std::abort();
}

void compare(const std::string &text, const char *what, const items_outcome &a, const items_outcome &b)
{
    if (a.first != b.first)
        differ(text, what, 0, a.first, 0, b.first);
    for (size_t i = 0; i < ITEMS; i++) {
        if (a.errors[i] != b.errors[i])
            differ(text, what, (double)i, a.errors[i], (double)i, b.errors[i]);
        for (int k = 0; k < CELLS; k++)
            if (!same(a.out[k][i], b.out[k][i]))
                differ(text, what, a.out[k][i], a.errors[i], b.out[k][i], b.errors[i]);
    }
    for (int k = 0; k < CELLS; k++)
        if (!same(a.left[k], b.left[k]))
            differ(text, what, a.left[k], 0, b.left[k], 0);
}

// The built-ins that run over a block through their vector forms: within
// a few units of rounding of the C library, so not to the bit against a
// single evaluation (the two block paths still agree to the bit).
bool vector_builtins(const std::string &text)
{
    for (const char *name : {"sin", "cos", "exp", "ln", "log", "pow"})
        if (text.find(name) != std::string::npos)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static function_list *functions = [] {
        function_list *f;
        function_list_new(&f);
        add_builtin_functions(f);
        return f;
    }();
    static value_list *constants = [] {
        value_list *c;
        value_list_new(&c);
        add_builtin_constants(c);
        return c;
    }();
    std::string text(reinterpret_cast<const char *>(data), size);
    compiled_copy flat(functions, constants, text.c_str());
    if (flat.code != 0 || text.find("for") != std::string::npos)
        return 0;
    compiled_copy tree(functions, constants, text.c_str()), threaded(functions, constants, text.c_str(), false);
    double flat_value = 0, tree_value = 0, threaded_value = 0;
    const int flat_code = evaluate_expression(flat.ce, &flat_value);
    const int tree_code = evaluate_node(tree.ce, tree.ce->root, &tree_value);
    const int threaded_code = evaluate_expression(threaded.ce, &threaded_value);
    compiled_copy single(functions, constants, text.c_str()), machine(functions, constants, text.c_str()),
        evaluator(functions, constants, text.c_str());
    const items_outcome want = item_after_item(single), by_code = by_blocks(machine, true),
                        by_evaluator = by_blocks(evaluator, false);
    if (text.find("rand") != std::string::npos)
        return 0;
    if (flat_code != tree_code || (flat_code == 0 && !same(flat_value, tree_value)))
        differ(text, "machine code against the tree", flat_value, flat_code, tree_value, tree_code);
    if (threaded_code != tree_code || (threaded_code == 0 && !same(threaded_value, tree_value)))
        differ(text, "threaded code against the tree", threaded_value, threaded_code, tree_value, tree_code);
    compare(text, "blocks as machine code against blocks by the evaluator", by_code, by_evaluator);
    if (!vector_builtins(text))
        compare(text, "blocks against item after item", by_code, want);
    return 0;
}
