// Fuzz entry: formula text through the compiler, then two evaluations on the
// flat program and one on the node tree. Texts with "for" are not evaluated:
// the language can loop for ever by design.
#include "expr/builtins.h"
#include "expr/expr.h"

#include <cstdint>
#include <string>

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
    value_list *variables;
    value_list_new(&variables);
    compiled_expression *ce;
    compiled_expression_new(functions, variables, constants, &ce);
    if (compile_expression(ce, text.c_str()) == 0 && text.find("for") == std::string::npos) {
        double r;
        evaluate_expression(ce, &r);
        evaluate_expression(ce, &r);
        evaluate_node(ce, ce->root, &r);
    }
    compiled_expression_free(ce);
    value_list_free(variables);
    return 0;
}
