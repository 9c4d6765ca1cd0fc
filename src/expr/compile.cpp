// Compiling formula text into the node tree, the operator callbacks, and the
// tree evaluator that function callbacks use for their arguments.
//
// compile_expression cleans the text (spaces, control characters and nested
// "<...>" comments go), checks the character set, splits it into statements
// and compiles each statement range recursively: assignment binds loosest
// (right to left), then binary "+" "-", then "*" "/", then unary signs, then
// parentheses, calls and single tokens. After a successful compile the tree
// is also turned into the flat program that evaluate_expression runs.
#include "expr/expr.h"
#include "expr/expr_internal.h"
#include "expr/program.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// Deeper nesting than this is refused as exhausting resources (error 1)
// rather than risking the stack.
constexpr int COMPILE_DEPTH_MAX = 2000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool allowed_char(char c)
{
    // strchr also matches the terminating zero, but clean_text stops at that character, so it does
    // not get here. "<" and ">" are absent because comments are gone by now.
    return is_letter(c) || is_digit(c) || std::strchr("_&()*+,-./;=", c) != nullptr;
}

// Digits with at most one "." and at least one digit in all.
bool is_number(const char *s, size_t len)
{
    int digits = 0, dots = 0;
    for (size_t i = 0; i < len; i++) {
        if (is_digit(s[i]))
            digits++;
        else if (s[i] == '.' && ++dots == 1)
            continue;
        else
            return false;
    }
    return digits > 0;
}

// Frees what hangs below the node but not the node, which is an element of its parent's array or
// the root that tree_free deletes. The refs array goes, but not the variable cells it points to.
void node_free_children(expression_node *node)
{
    if (!node)
        return;
    if (node->kind == NODE_FUNCTION) {
        for (int i = 0; i < node->arg_count; i++)
            node_free_children(&node->args[i]);
        delete[] node->args;
        delete[] node->refs;
    } else if (node->kind == NODE_ASSIGNMENT && node->args) {
        node_free_children(&node->args[0]);
        delete[] node->args;
    }
    node->args = nullptr;
    node->refs = nullptr;
}

expression_node *nodes_new(int count)
{
    // At least one element is allocated, so null means out of memory and nothing else. The
    // trailing () clears the nodes, which lets a tree abandoned half way be freed.
    return new (std::nothrow) expression_node[count > 0 ? count : 1]();
}

// Works on half-open ranges [b, e) of the cleaned text, which must outlive it. Each method fills
// in the node it is handed. On error the partial tree is left attached to the root, and
// compile_expression frees it.
struct compiler {
    compiled_expression *expr;
    const std::string &text;
    int depth = 0;

    int variable_cell(size_t b, size_t len, double **cell)
    {
        if (!expr->variables)
            return EXPR_NO_VARIABLES;
        std::string name = text.substr(b, len);
        // The address of the cell goes into the tree and is read and written at every evaluation,
        // so the variable list has to outlive the compiled expression.
        return value_list_cell_create(expr->variables, name.c_str(), cell, true, 0);
    }

    void make_function(expression_node *node, expr_function f, expression_node *args, int count)
    {
        node->kind = NODE_FUNCTION;
        node->function = f;
        node->args = args;
        node->arg_count = count;
    }

    int binary(size_t b, size_t op, size_t e, expr_function f, expression_node *node)
    {
        // An operator with nothing on one side, such as "a*", is an error.
        if (op == b || op + 1 == e)
            return EXPR_SYNTAX;
        expression_node *args = nodes_new(2);
        if (!args)
            return EXPR_NO_MEMORY;
        // The new array is attached before the operands are compiled, so that an error in either
        // leaves it reachable for freeing.
        make_function(node, f, args, 2);
        if (int err = range(b, op, &args[0]))
            return err;
        return range(op + 1, e, &args[1]);
    }

    int token(size_t b, size_t e, expression_node *node)
    {
        size_t len = e - b;
        if (len >= EXPR_TOKEN_MAX)
            return EXPR_BAD_TOKEN;
        const char *s = text.c_str() + b;
        if (expr_is_identifier(s, len)) {
            std::string name(s, len);
            double value;
            // Constants are looked up before variables, so a constant hides a variable of the same
            // name when read. Its value is copied into the node, and later changes to the constant
            // list do not reach this expression.
            if (expr->constants && value_list_get(expr->constants, name.c_str(), &value) == EXPR_OK) {
                node->kind = NODE_VALUE;
                node->value = value;
                return EXPR_OK;
            }
            double *cell;
            if (int err = variable_cell(b, len, &cell))
                return err;
            node->kind = NODE_VARIABLE;
            node->cell = cell;
            return EXPR_OK;
        }
        if (is_number(s, len)) {
            node->kind = NODE_VALUE;
            // The copy ends exactly at the token's end, while strtod on the full text could read
            // on.
            node->value = std::strtod(std::string(s, len).c_str(), nullptr);
            return EXPR_OK;
        }
        return EXPR_BAD_TOKEN;
    }

    int call(size_t b, size_t open, size_t e, expression_node *node)
    {
        size_t name_len = open - b;
        if (name_len >= EXPR_TOKEN_MAX || !expr_is_identifier(text.c_str() + b, name_len))
            return EXPR_BAD_TOKEN;
        expr_function f;
        int min_args, max_args, min_refs, max_refs;
        std::string name = text.substr(b, name_len);
        if (!expr->functions ||
            function_list_find(expr->functions, name.c_str(), &f, &min_args, &max_args, &min_refs, &max_refs))
            return EXPR_UNKNOWN_FUNCTION;

        // Arguments lie in [open + 1, e - 1).
        size_t inner_b = open + 1, inner_e = e - 1;
        int count = 0, refs = 0;
        // A first pass counts the arguments so that both arrays can be sized exactly. Commas
        // inside inner parentheses belong to nested calls and are skipped. For "f(a,&x,b+1)" it
        // finds count 3 and refs 1, so two values.
        if (inner_e > inner_b) {
            count = 1;
            int d = 0;
            for (size_t i = inner_b; i < inner_e; i++) {
                char c = text[i];
                if (c == '(') {
                    d++;
                } else if (c == ')') {
                    if (--d < 0)
                        return EXPR_PARENTHESES;
                } else if (d == 0 && c == ',') {
                    count++;
                } else if (d == 0 && c == '&') {
                    // A reference mark is accepted only as the first character of an argument. The
                    // second pass relies on this: it fills exactly the counted number of cells and
                    // nodes.
                    if (text[i - 1] != '(' && text[i - 1] != ',')
                        return EXPR_SYNTAX;
                    refs++;
                }
            }
            if (d != 0)
                return EXPR_PARENTHESES;
        }
        int values = count - refs;
        auto fits = [](int n, int lo, int hi) { return n >= lo && (hi < 0 || n <= hi); };
        // Value and reference arguments have separate limits, and a negative upper limit means
        // none.
        if (!fits(values, min_args, max_args) || !fits(refs, min_refs, max_refs))
            return EXPR_ARG_COUNT;

        expression_node *args = nodes_new(values);
        double **ref_cells = new (std::nothrow) double *[refs > 0 ? refs : 1]();
        if (!args || !ref_cells) {
            delete[] args;
            delete[] ref_cells;
            return EXPR_NO_MEMORY;
        }
        // From here the node owns both arrays, so the early returns below need no cleanup of their
        // own.
        make_function(node, f, args, values);
        node->refs = ref_cells;
        node->ref_count = refs;

        int vi = 0, ri = 0, d = 0;
        size_t arg_b = inner_b;
        // Runs one step past the last character, so that the end closes the final argument as a
        // comma would. The count test skips the loop for "()", which would otherwise look like one
        // empty argument.
        for (size_t i = inner_b; i <= inner_e && count > 0; i++) {
            if (i < inner_e) {
                char c = text[i];
                if (c == '(')
                    d++;
                else if (c == ')')
                    d--;
                if (!(d == 0 && c == ','))
                    continue;
            }
            // Catches an empty argument, as in "f(a,,b)" or "f(a,)".
            if (i == arg_b)
                return EXPR_SYNTAX;
            if (text[arg_b] == '&') {
                size_t len = i - arg_b - 1;
                if (len >= EXPR_TOKEN_MAX)
                    return EXPR_BAD_TOKEN;
                if (len == 0)
                    return EXPR_SYNTAX;
                // References and values are numbered apart: for "f(a,&x,b)" args holds a and b,
                // while ref_cells[0] is the cell of x.
                if (int err = variable_cell(arg_b + 1, len, &ref_cells[ri++]))
                    return err;
            } else if (int err = range(arg_b, i, &args[vi++])) {
                return err;
            }
            arg_b = i + 1;
        }
        return EXPR_OK;
    }

    int range(size_t b, size_t e, expression_node *node)
    {
        // Each "+" or "-" in a chain nests its left part one level deeper, so a plain sum of 2000
        // terms still fits and one of 2001 is refused. Parentheses and leading plus signs are
        // peeled off by the loop in range_inner and cost no level.
        if (++depth > COMPILE_DEPTH_MAX)
            return EXPR_NO_MEMORY;
        int err = range_inner(b, e, node);
        depth--;
        return err;
    }

    int range_inner(size_t b, size_t e, expression_node *node)
    {
        for (;;) {
            if (e <= b)
                return EXPR_SYNTAX;
            // Positions of operators outside all parentheses. Keeping the first "=" makes "a=b=3"
            // mean a=(b=3); keeping the last "-" makes "a-b-c" mean (a-b)-c, and the same goes for
            // "*" and "/".
            long eq = -1, addsub = -1, muldiv = -1, unary = -1, open = -1, close = -1;
            int d = 0;
            for (size_t i = b; i < e; i++) {
                char c = text[i];
                if (c == '(') {
                    if (d == 0 && open < 0)
                        open = (long)i;
                    d++;
                } else if (c == ')') {
                    if (--d < 0)
                        return EXPR_PARENTHESES;
                    if (d == 0 && close < 0)
                        close = (long)i;
                } else if (d == 0) {
                    if (c == '=') {
                        if (eq < 0)
                            eq = (long)i;
                    } else if (c == '+' || c == '-') {
                        // A sign is unary at the start of the range or right after another
                        // operator. In "a--b" the first is a subtraction and the second a
                        // negation. A sign after "(" or "," needs no test, as it starts a range of
                        // its own.
                        bool is_unary = i == b || std::strchr("=*/+-", text[i - 1]) != nullptr;
                        if (!is_unary)
                            addsub = (long)i;
                        else if (unary < 0)
                            unary = (long)i;
                    } else if (c == '*' || c == '/') {
                        muldiv = (long)i;
                    }
                }
            }
            if (d > 0)
                return EXPR_PARENTHESES;

            // The loosest operator is split off first, so the order of these tests is the
            // precedence. Signs come after "*" and "/", which makes "-a*b" mean (-a)*b.
            if (eq >= 0) {
                if ((size_t)eq == b || (size_t)eq + 1 == e)
                    return EXPR_SYNTAX;
                size_t len = (size_t)eq - b;
                // Only a plain name can be assigned to; "a+b=3" fails here because its left side
                // is "a+b".
                if (len >= EXPR_TOKEN_MAX || !expr_is_identifier(text.c_str() + b, len))
                    return EXPR_BAD_TOKEN;
                double *cell;
                if (int err = variable_cell(b, len, &cell))
                    return err;
                expression_node *value = nodes_new(1);
                if (!value)
                    return EXPR_NO_MEMORY;
                node->kind = NODE_ASSIGNMENT;
                node->cell = cell;
                node->args = value;
                node->arg_count = 1;
                return range((size_t)eq + 1, e, value);
            }
            if (addsub >= 0)
                return binary(b, (size_t)addsub, e, text[addsub] == '+' ? op_add : op_sub, node);
            if (muldiv >= 0)
                return binary(b, (size_t)muldiv, e, text[muldiv] == '*' ? op_mul : op_div, node);
            if (unary >= 0) {
                // With no other operator outside parentheses, the first sign can only stand at the
                // start: anywhere else it would follow an operator handled above.
                if ((size_t)unary != b)
                    return EXPR_INTERNAL;
                if (text[b] == '+') {
                    // A leading plus changes nothing and is dropped. A lone "+" leaves an empty
                    // range, which the top of the loop refuses.
                    b++;
                    continue;
                }
                expression_node *arg = nodes_new(1);
                if (!arg)
                    return EXPR_NO_MEMORY;
                make_function(node, op_neg, arg, 1);
                return range(b + 1, e, arg);
            }
            if (text[b] == '(') {
                // The first group has to span the whole range and hold something, so "(a)(b)",
                // "(a)b" and "()" are all refused.
                if ((size_t)close + 1 != e || (size_t)close == b + 1)
                    return EXPR_SYNTAX;
                b++;
                e--;
                continue;
            }
            // Text before the parenthesis makes it a call, which must end with the matching ")".
            if (open > (long)b) {
                if ((size_t)close + 1 != e)
                    return EXPR_SYNTAX;
                return call(b, (size_t)open, e, node);
            }
            return token(b, e, node);
        }
    }
};

// Spaces, control characters 7 to 13 and nested "<...>" comments removed.
int clean_text(const char *text, std::string &out)
{
    int comment = 0;
    for (const char *p = text; *p; p++) {
        char c = *p;
        if (c == '<') {
            comment++;
        } else if (c == '>') {
            if (comment == 0)
                return EXPR_COMMENT;
            comment--;
        } else if (comment == 0 && c != ' ' && !(c >= 7 && c <= 13)) {
            out += c;
        }
    }
    return comment ? EXPR_COMMENT : EXPR_OK;
}

int compile_text(compiled_expression *expr, const char *text)
{
    std::string clean;
    if (int err = clean_text(text, clean))
        return err;
    for (char c : clean)
        if (!allowed_char(c))
            return EXPR_BAD_CHAR;

    // Counts the statements before anything is allocated and refuses empty ones. "a=1;b=a*2;" has
    // two, compiled later from the ranges [0, 3) and [4, 9).
    int d = 0, statements = 0;
    for (size_t i = 0; i < clean.size(); i++) {
        char c = clean[i];
        if (c == '(') {
            d++;
        } else if (c == ')') {
            if (--d < 0)
                return EXPR_PARENTHESES;
        } else if (c == ';') {
            if (d > 0 || i == 0 || clean[i - 1] == ';')
                return EXPR_SYNTAX;
            statements++;
        }
    }
    if (d != 0)
        return EXPR_PARENTHESES;
    // The last statement needs its semicolon too. Text that held nothing but comments and spaces
    // is empty by now and gets the same error.
    if (clean.empty() || clean.back() != ';')
        return EXPR_NO_SEMICOLON;

    expression_node *root = new (std::nothrow) expression_node();
    expression_node *args = nodes_new(statements);
    if (!root || !args) {
        delete root;
        delete[] args;
        return EXPR_NO_MEMORY;
    }
    root->kind = NODE_FUNCTION;
    root->function = op_statements;
    root->args = args;
    root->arg_count = statements;
    // Stored before any statement is compiled, so tree_free can reach whatever was built when one
    // of them fails.
    expr->root = root;

    compiler comp{expr, clean};
    size_t b = 0;
    int k = 0;
    for (size_t i = 0; i < clean.size(); i++) {
        if (clean[i] != ';')
            continue;
        if (int err = comp.range(b, i, &args[k++]))
            return err;
        b = i + 1;
    }
    // Runs last because it needs the finished tree. An error from it fails the whole compile.
    return expr_program_build(expr);
}

void tree_free(compiled_expression *expr)
{
    if (expr->root) {
        node_free_children(expr->root);
        delete expr->root;
        expr->root = nullptr;
    }
    // evaluate_expression calls this pointer before any other check, so it must not outlast the
    // tree and the program.
    expr->machine = nullptr;
    expr_program_free(expr->program);
    expr->program = nullptr;
}

} // namespace

// The three lists are kept as pointers, not copied, and stay the caller's. Any may be null:
// without constants the lookup is skipped, while a missing function or variable list is an error
// only once the formula needs it.
int compiled_expression_new(function_list *functions, value_list *variables, value_list *constants,
                            compiled_expression **out)
{
    if (!out)
        return EXPR_MISSING;
    compiled_expression *expr = new (std::nothrow) compiled_expression;
    if (!expr)
        return EXPR_NO_MEMORY;
    expr->functions = functions;
    expr->variables = variables;
    expr->constants = constants;
    *out = expr;
    return EXPR_OK;
}

// An expression can be compiled once. A null or empty text is turned away before the work starts
// and leaves it unused, so another text may still be tried; an error in the text itself marks it
// failed for good.
int compile_expression(compiled_expression *expr, const char *text)
{
    if (!expr)
        return EXPR_MISSING;
    if (expr->failed)
        return EXPR_FAILED_BEFORE;
    if (expr->parsed)
        return EXPR_ALREADY_COMPILED;
    if (!text)
        return EXPR_MISSING;
    if (!text[0])
        return EXPR_EMPTY;
    int err = compile_text(expr, text);
    if (err) {
        tree_free(expr);
        expr->parsed = false;
        expr->failed = true;
        return err;
    }
    expr->parsed = true;
    return EXPR_OK;
}

// Tries the fastest form first: machine code, then the flat program, then the node tree.
int evaluate_expression(compiled_expression *expr, double *result)
{
    // Compiled to machine code: nothing else to check or choose.
    if (expr && result && expr->machine)
        return expr->machine(result);
    if (!expr || !result)
        return EXPR_MISSING;
    if (!expr->parsed || expr->failed || !expr->root)
        return EXPR_NOT_COMPILED;
    if (expr->program)
        return expr_program_run(expr->program, result);
    // The tree writes to a local, so the caller's result is untouched when evaluation fails.
    double value;
    int err = evaluate_node(expr, expr->root, &value);
    if (err == EXPR_OK)
        *result = value;
    return err;
}

// Frees the tree, the program and the object, but leaves the function, variable and constant lists
// alone.
int compiled_expression_free(compiled_expression *expr)
{
    if (!expr)
        return EXPR_MISSING;
    tree_free(expr);
    delete expr;
    return EXPR_OK;
}

// Recursive: a function node calls its callback, which comes back here for the arguments it wants.
// This is how callbacks such as "if" can leave arguments unevaluated.
int evaluate_node(compiled_expression *expr, expression_node *node, double *result)
{
    if (!node || !result)
        return EXPR_MISSING;
    switch (node->kind) {
    case NODE_VALUE:
        *result = node->value;
        return EXPR_OK;
    case NODE_VARIABLE:
        *result = *node->cell;
        return EXPR_OK;
    // The right side is evaluated in full before the cell is written, so "a=a+1" reads the old
    // value and an error leaves the variable as it was. The stored value is also the result, which
    // makes "a=b=3" work.
    case NODE_ASSIGNMENT: {
        double v;
        if (int err = evaluate_node(expr, &node->args[0], &v))
            return err;
        *node->cell = v;
        *result = v;
        return EXPR_OK;
    }
    case NODE_FUNCTION:
        if (!node->function)
            return EXPR_INTERNAL;
        return node->function(expr, node->args, node->arg_count, node->refs, node->ref_count, result);
    default:
        return EXPR_INTERNAL;
    }
}

namespace {

// The left operand is evaluated before the right one, which shows when it assigns: "(a=2)*a" gives
// 4. The operation writes the result itself and returns the error code, so division can refuse.
template <class F> int binary_op(compiled_expression *expr, expression_node *args, int n, double *r, F f)
{
    if (n != 2)
        return EXPR_ARG_COUNT;
    double a, b;
    if (int err = evaluate_node(expr, &args[0], &a))
        return err;
    if (int err = evaluate_node(expr, &args[1], &b))
        return err;
    return f(a, b, r);
}

} // namespace

int op_add(compiled_expression *expr, expression_node *args, int n, double **, int, double *r)
{
    return binary_op(expr, args, n, r, [](double a, double b, double *out) { *out = a + b; return 0; });
}

int op_sub(compiled_expression *expr, expression_node *args, int n, double **, int, double *r)
{
    return binary_op(expr, args, n, r, [](double a, double b, double *out) { *out = a - b; return 0; });
}

int op_mul(compiled_expression *expr, expression_node *args, int n, double **, int, double *r)
{
    return binary_op(expr, args, n, r, [](double a, double b, double *out) { *out = a * b; return 0; });
}

int op_div(compiled_expression *expr, expression_node *args, int n, double **, int, double *r)
{
    return binary_op(expr, args, n, r, [](double a, double b, double *out) {
        // Catches 0 and -0 and leaves the result unwritten. A NaN divisor passes and gives NaN.
        if (b == 0)
            return (int)EXPR_DIVISION_BY_ZERO;
        *out = a / b;
        return 0;
    });
}

// Flips the sign instead of subtracting from zero, so 0 becomes -0.
int op_neg(compiled_expression *expr, expression_node *args, int n, double **, int, double *r)
{
    if (n != 1)
        return EXPR_ARG_COUNT;
    double a;
    if (int err = evaluate_node(expr, &args[0], &a))
        return err;
    *r = -a;
    return EXPR_OK;
}

// The root's callback. Statements run in order and the value of the last is the result. An error
// stops the run, but assignments made by earlier statements stay in their variables.
int op_statements(compiled_expression *expr, expression_node *args, int n, double **, int, double *r)
{
    double v = 0;
    for (int i = 0; i < n; i++)
        if (int err = evaluate_node(expr, &args[i], &v))
            return err;
    *r = v;
    return EXPR_OK;
}
