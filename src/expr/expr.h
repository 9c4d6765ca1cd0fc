// The formula language: named value lists, the function list, and compiled
// expressions (compiled once into a node tree, then a flat program and, on
// x86-64, machine code; evaluated many times, alone or over blocks of items).
// Every value is a double; every operation returns one of the error codes
// below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

enum expr_error : int {
    EXPR_OK = 0,
    EXPR_NO_MEMORY = 1,        // out of memory, or an entry could not be made
    EXPR_MISSING = 2,          // a required object, list, text or result place is missing
    EXPR_NOT_FOUND = 3,
    EXPR_COMMENT = 4,          // unbalanced "<" ">"
    EXPR_BAD_CHAR = 5,
    EXPR_FAILED_BEFORE = 8,
    EXPR_ALREADY_COMPILED = 9,
    EXPR_EMPTY = 10,
    EXPR_PARENTHESES = 11,
    EXPR_SYNTAX = 12,
    EXPR_NO_SEMICOLON = 13,
    EXPR_BAD_TOKEN = 14,
    EXPR_UNKNOWN_FUNCTION = 15,
    EXPR_ARG_COUNT = 16,
    EXPR_NOT_COMPILED = 17,
    EXPR_MATH = 19,
    EXPR_DIVISION_BY_ZERO = 20,
    EXPR_NO_VARIABLES = 21,
    EXPR_INTERNAL = 255,
};

constexpr int EXPR_TOKEN_MAX = 256;   // tokens must be shorter than this

struct value_entry;
struct function_entry;
struct expression_node;
struct compiled_expression;

// Named doubles in an unbalanced binary search tree, ordered byte-wise.
// Entries never move, so the address of a value cell stays valid.
struct value_list {
    value_entry *root = nullptr;
};

// A built-in or host function. It evaluates its own argument nodes (with
// evaluate_node), when and as often as it needs.
using expr_function = int (*)(compiled_expression *expr, expression_node *args, int arg_count,
                              double **refs, int ref_count, double *result);

struct function_list {
    function_entry *root = nullptr;
};

enum node_kind : int { NODE_VALUE = 1, NODE_VARIABLE = 2, NODE_FUNCTION = 3, NODE_ASSIGNMENT = 4 };

struct expression_node {
    int kind;
    double value;                 // value
    double *cell;                 // variable; assignment target
    expr_function function;       // function
    expression_node *args;        // function: value arguments; assignment: the assigned node
    int arg_count;
    double **refs;                // function: reference cells
    int ref_count;
};

struct expr_program;   // the evaluator's flat form of the tree

struct compiled_expression {
    function_list *functions = nullptr;   // not owned
    value_list *variables = nullptr;      // not owned
    value_list *constants = nullptr;      // not owned
    expression_node *root = nullptr;
    bool parsed = false;
    bool failed = false;
    expr_program *program = nullptr;      // flat form, made after a successful compile
    // The program's machine code, where it was made: evaluation calls it
    // straight away (it writes the result place only on success).
    int (*machine)(double *result) = nullptr;
};

int value_list_new(value_list **out);
int value_list_set(value_list *list, const char *name, double value);
int value_list_get(const value_list *list, const char *name, double *value);
int value_list_cell(value_list *list, const char *name, double **cell);
int value_list_free(value_list *list);

int function_list_new(function_list **out);
int function_list_add(function_list *list, expr_function function, const char *name,
                      int min_args, int max_args, int min_refs, int max_refs);
int function_list_find(const function_list *list, const char *name, expr_function *function,
                       int *min_args, int *max_args, int *min_refs, int *max_refs);
int function_list_free(function_list *list);

int compiled_expression_new(function_list *functions, value_list *variables, value_list *constants,
                            compiled_expression **out);
int compile_expression(compiled_expression *expr, const char *text);
// On an error the result place keeps what it held.
int evaluate_expression(compiled_expression *expr, double *result);
int compiled_expression_free(compiled_expression *expr);

// One formula over many items: the variables that differ per item come as
// arrays (one array per variable), and chosen variables are read back into
// arrays after each item. The outcome is that of evaluating the formula item
// after item, each input written into its cell first: the same values, the
// same errors at the same items, the cells left as that would leave them.
struct expr_block;
// `inputs` and `outputs` are cells of the formula's variable list; the
// block keeps the arrays of pointers it is given copied.
int expr_block_new(compiled_expression *expr, double *const *inputs, int input_count, const double *const *outputs,
                   int output_count, expr_block **out);
// in[k][i] is input k of item i; out[k][i] receives output k after item i
// (a null array: not wanted); errors[i], when given, item i's code. Returns
// the first error met, in item order, or EXPR_OK.
int expr_block_run(expr_block *block, const double *const *in, double *const *out, int *errors, size_t count);
// Cells the caller sets before every item to the same value (a clock, for
// one): a formula that writes one of them runs item by item, each item
// starting from the value the cell had when the call began. Given once,
// before the first run.
int expr_block_hold(expr_block *block, double *const *cells, int count);
// Whether the formula runs by blocks (false: item by item, for a formula
// whose items could see each other, that jumps, draws random numbers or
// calls a host function).
bool expr_block_by_blocks(const expr_block *block);
// Whether the formula's blocks run as machine code (arithmetic only: no
// step that can fail or calls a built-in).
bool expr_block_machine_code(const expr_block *block);
void expr_block_free(expr_block *block);

// Whether formulas become machine code where they can (on). Off, they run
// as threaded code and blocks through the evaluator, item for item the same
// outcome; the tests and the fuzz target compare one with the other. Read
// when a formula is compiled and when a block meets new arrays.
extern bool expr_machine_code;

// For function callbacks: the value of one argument node.
int evaluate_node(compiled_expression *expr, expression_node *node, double *result);

// True for a name made of ASCII letters, digits and "_", not starting with a digit.
bool expr_is_identifier(const char *name, size_t length);

// The C library's generator that "rand" and "random" draw from, taken 15
// bits at a time (0 to 32767). Restarting it gives the sequence a fresh
// process starts with, so that every playback from the start draws the same.
int expr_rand15();
void expr_rand_restart();
