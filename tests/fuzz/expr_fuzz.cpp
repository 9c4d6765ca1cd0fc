// Fuzz entry: formula text through the compiler, then the flat program and
// the node tree each evaluate their own compiled copy from fresh variables:
// both must give the same code and value. Texts with "for" are not
// evaluated (the language can loop for ever by design), and texts with a
// random function are only run, never compared.
#include "expr/builtins.h"
#include "expr/expr.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct compiled_copy {
    value_list *variables = nullptr;
    compiled_expression *ce = nullptr;
    int code = 0;
    compiled_copy(function_list *functions, value_list *constants, const char *text)
    {
        value_list_new(&variables);
        compiled_expression_new(functions, variables, constants, &ce);
        code = compile_expression(ce, text);
    }
    ~compiled_copy()
    {
        compiled_expression_free(ce);
        value_list_free(variables);
    }
};

bool same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b || std::memcmp(&a, &b, sizeof a) == 0;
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
    compiled_copy tree(functions, constants, text.c_str());
    double flat_value = 0, tree_value = 0;
    const int flat_code = evaluate_expression(flat.ce, &flat_value);
    const int tree_code = evaluate_node(tree.ce, tree.ce->root, &tree_value);
    if (text.find("rand") != std::string::npos)
        return 0;
    if (flat_code != tree_code || (flat_code == 0 && !same(flat_value, tree_value))) {
        std::fprintf(stderr, "evaluators differ on [%s]: flat %d %.17g, tree %d %.17g\n", text.c_str(), flat_code,
                     flat_value, tree_code, tree_value);
        std::abort();
    }
    return 0;
}
