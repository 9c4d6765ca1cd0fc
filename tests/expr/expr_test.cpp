// The formula language and its built-in library: compile and evaluation
// results, error codes and variables, checked on both the flat program and
// the node tree that host functions evaluate.
#include "expr/builtins.h"
#include "expr/expr.h"
#include "expr/program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

// Checks the formula compiler, its evaluators and the lists they work on. Most cases are table
// rows that check_row compiles and evaluates over new lists, comparing the error code, the result
// and the variables afterwards. Hand-written tests cover what a row cannot express: repeated
// evaluation, host functions, the order of compile and evaluate calls, and the lists by
// themselves. Another test runs the same formulas as machine code and as threaded code and
// compares the two step by step. An expression works on lists it is given, so it is freed before
// they are.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Owns one set of functions, variables and constants, with the built-ins already added. Declare it
// before the expression that uses it and free that expression before this goes out of scope.
struct lists {
    function_list *functions = nullptr;
    value_list *variables = nullptr;
    value_list *constants = nullptr;
    lists()
    {
        function_list_new(&functions);
        value_list_new(&variables);
        value_list_new(&constants);
        add_builtin_functions(functions);
        add_builtin_constants(constants);
    }
    ~lists()
    {
        function_list_free(functions);
        value_list_free(variables);
        value_list_free(constants);
    }
    // v starts as NaN so that a failed lookup does not hand back an uninitialised number. The
    // check is an EXPECT because the ASSERT macros return without a value and cannot be used in a
    // function that returns double.
    double get(const char *name) const
    {
        double v = NaN;
        EXPECT_EQ(value_list_get(variables, name, &v), EXPR_OK) << name;
        return v;
    }
};

// Tells check_row which of the two calls has to produce the expected error code.
enum stage { COMPILE, EVALUATE };

struct row {
    std::string text;
    int error = 0;                               // 0, or the code expected
    // Matters only when error is not 0; a row that expects success must pass both stages.
    stage at = EVALUATE;                         // where the error arises
    double value = 0;                            // when error is 0 (NaN: expect NaN)
    // Set before compiling, so the formula finds these names already present with their values.
    std::vector<std::pair<const char *, double>> before = {};   // variables set first
    // Also checked when evaluation fails, which shows what was stored before the error:
    // x=1;y=x/(x-1); stops on the division but leaves x at 1. Rows that fail to compile never get
    // as far as this check.
    std::vector<std::pair<const char *, double>> after = {};    // variables checked after
};

// NaN equals nothing, itself included, and the difference of two equal infinities is NaN, so both
// need their own branch before the tolerance. That tolerance is relative above 1 and absolute
// below it: a wanted 1024 allows an error of about 1e-9, a wanted 0.5 allows 1e-12.
void expect_value(double got, double want)
{
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << got;
    else if (std::isinf(want))
        EXPECT_EQ(got, want);
    else
        EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want)));
}

// Compiles and evaluates the row twice over fresh lists: once through the
// flat program, once through the node tree.
void check_row(const row &r)
{
    for (int tree = 0; tree < 2; tree++) {
        SCOPED_TRACE(tree ? "node tree" : "program");
        // Built inside the loop so that the second run does not see what the first one stored.
        // With shared lists, c=c+1; from 3 would give 4 and then 5.
        lists l;
        for (auto &[name, v] : r.before)
            value_list_set(l.variables, name, v);
        compiled_expression *ce = nullptr;
        ASSERT_EQ(compiled_expression_new(l.functions, l.variables, l.constants, &ce), EXPR_OK);
        int err = compile_expression(ce, r.text.c_str());
        // An expected compile error ends this run here, because there is nothing to evaluate; the
        // expression still has to be freed before moving on to the other evaluator.
        if (r.at == COMPILE && r.error) {
            EXPECT_EQ(err, r.error);
            compiled_expression_free(ce);
            continue;
        }
        ASSERT_EQ(err, EXPR_OK);
        // A marker value that lets the check below tell an untouched result from one that was
        // written.
        double result = 12345;
        // The node tree is entered at its root, the same call a host function makes for one of its
        // arguments.
        err = tree ? evaluate_node(ce, ce->root, &result) : evaluate_expression(ce, &result);
        EXPECT_EQ(err, r.error);
        if (r.error == 0) {
            expect_value(result, r.value);
        } else if (!tree) {
            EXPECT_EQ(result, 12345);   // an error leaves the result place alone
        }
        for (auto &[name, v] : r.after)
            expect_value(l.get(name), v);
        compiled_expression_free(ce);
    }
}

TEST(expr_language, table)
{
    // The two sides of the name length limit: 255 characters compile, 256 are a bad token, whether
    // the name is read or assigned.
    const std::string long_name(256, 'a'), name255(255, 'b');
    // The value of a row is that of its last statement. Operands are read from left to right, and
    // an assignment inside an expression takes effect at once: with x at 1, y=x+(x=5); adds the
    // old 1 to 5 and gives 6, while x=(x=1)+x; reads the new 1 and gives 2, whatever x was before.
    // Assigning to a constant's name does store a variable, yet reading the name still yields the
    // constant, so M_PI=3;y=M_PI; leaves 3 in one and pi in the other.
    const std::vector<row> rows = {
        {"x=1;y=x+1;", 0, EVALUATE, 2, {}, {{"x", 1}, {"y", 2}}},
        {"1-2-3;", 0, EVALUATE, -4},
        {"8/2/2;", 0, EVALUATE, 2},
        {"2+3*4;", 0, EVALUATE, 14},
        {"-2*3;", 0, EVALUATE, -6},
        {"2*-3;", 0, EVALUATE, -6},
        {"--2;", 0, EVALUATE, 2},
        {"2--3;", 0, EVALUATE, 5},
        {"+3;", 0, EVALUATE, 3},
        {"2*(3+4);", 0, EVALUATE, 14},
        {"((((5))));", 0, EVALUATE, 5},
        {"1+2", EXPR_NO_SEMICOLON, COMPILE},
        {";", EXPR_SYNTAX, COMPILE},
        {"x=1;;", EXPR_SYNTAX, COMPILE},
        {"", EXPR_EMPTY, COMPILE},
        {"x = 1 ;", 0, EVALUATE, 1, {}, {{"x", 1}}},
        {"a b;", 0, EVALUATE, 7, {{"ab", 7}}},
        {"\t\r\nx=\v2;", 0, EVALUATE, 2},
        {"<note <inner> still note> x=1;", 0, EVALUATE, 1},
        {"x=1;>", EXPR_COMMENT, COMPILE},
        {"<x=1;", EXPR_COMMENT, COMPILE},
        {"x=1$;", EXPR_BAD_CHAR, COMPILE},
        {"x=1.5.2;", EXPR_BAD_TOKEN, COMPILE},
        {"3x;", EXPR_BAD_TOKEN, COMPILE},
        {".5;", 0, EVALUATE, 0.5},
        {"5.;", 0, EVALUATE, 5},
        {".;", EXPR_BAD_TOKEN, COMPILE},
        {"();", EXPR_SYNTAX, COMPILE},
        {"(1)(2);", EXPR_SYNTAX, COMPILE},
        {"1);", EXPR_PARENTHESES, COMPILE},
        {"(1;", EXPR_SYNTAX, COMPILE},
        {"(1", EXPR_PARENTHESES, COMPILE},
        {"a=;", EXPR_SYNTAX, COMPILE},
        {"=1;", EXPR_SYNTAX, COMPILE},
        {"a+b=1;", EXPR_BAD_TOKEN, COMPILE},
        {"1*;", EXPR_SYNTAX, COMPILE},
        {"1/0;", EXPR_DIVISION_BY_ZERO, EVALUATE},
        {"x=1;y=x/(x-1);", EXPR_DIVISION_BY_ZERO, EVALUATE, 0, {}, {{"x", 1}}},
        {"M_PI=3;y=M_PI;", 0, EVALUATE, M_PI, {}, {{"M_PI", 3}, {"y", M_PI}}},
        {"q;", 0, EVALUATE, 0, {}, {{"q", 0}}},
        {"x=2;", 0, EVALUATE, 2, {{"x", 5}}, {{"x", 2}}},
        {"a=b=3;", 0, EVALUATE, 3, {}, {{"a", 3}, {"b", 3}}},
        {"y=x+(x=5);", 0, EVALUATE, 6, {{"x", 1}}, {{"x", 5}, {"y", 6}}},
        {"x=(x=1)+x;", 0, EVALUATE, 2, {{"x", 9}}, {{"x", 2}}},
        {"c=c+1;", 0, EVALUATE, 4, {{"c", 3}}, {{"c", 4}}},
        {long_name + ";", EXPR_BAD_TOKEN, COMPILE},
        {name255 + "=1;", 0, EVALUATE, 1},
        {long_name + "=1;", EXPR_BAD_TOKEN, COMPILE},
        {"foo(1);", EXPR_UNKNOWN_FUNCTION, COMPILE},
        {"sin(&x);", EXPR_ARG_COUNT, COMPILE},
        {"max();", EXPR_ARG_COUNT, COMPILE},
        {"sin(1,);", EXPR_ARG_COUNT, COMPILE},
        {"min(1,);", EXPR_SYNTAX, COMPILE},
        {"min(,1);", EXPR_SYNTAX, COMPILE},
        {"min(1&x);", EXPR_SYNTAX, COMPILE},
        {"sin(1)x;", EXPR_SYNTAX, COMPILE},
        // Shapes the evaluator joins into single steps, on live variables.
        {"r=a*b+c;", 0, EVALUATE, 11, {{"a", 2}, {"b", 3}, {"c", 5}}, {{"r", 11}}},
        {"r=c+a*b;", 0, EVALUATE, 11, {{"a", 2}, {"b", 3}, {"c", 5}}},
        {"r=a*b-c;", 0, EVALUATE, 1, {{"a", 2}, {"b", 3}, {"c", 5}}},
        {"r=c-a*b;", 0, EVALUATE, -1, {{"a", 2}, {"b", 3}, {"c", 5}}},
        {"r=(a+b)*c;", 0, EVALUATE, 25, {{"a", 2}, {"b", 3}, {"c", 5}}},
        {"r=c*(a-b);", 0, EVALUATE, -5, {{"a", 2}, {"b", 3}, {"c", 5}}},
        {"r=(a+b)/c;", 0, EVALUATE, 1, {{"a", 2}, {"b", 3}, {"c", 5}}},
        {"r=c/(a+b);", 0, EVALUATE, 1, {{"a", 2}, {"b", 3}, {"c", 5}}},
        {"r=(a-b)/z;", EXPR_DIVISION_BY_ZERO, EVALUATE, 0, {{"a", 2}, {"b", 3}, {"z", 0}}, {{"r", 0}}},
        {"r=sin(a*b);", 0, EVALUATE, std::sin(6.0), {{"a", 2}, {"b", 3}}},
        {"r=sin(a)*c;", 0, EVALUATE, 5 * std::sin(2.0), {{"a", 2}, {"c", 5}}},
        {"r=c*sin(a)+a*b*c;", 0, EVALUATE, 5 * std::sin(2.0) + 30, {{"a", 2}, {"b", 3}, {"c", 5}}},
        {"r=if(a,a*b,c)+c;", 0, EVALUATE, 11, {{"a", 2}, {"b", 3}, {"c", 5}}},
    };
    for (const row &r : rows) {
        // Cut to 40 characters so that the rows with names of 255 and 256 letters do not flood a
        // failure message.
        SCOPED_TRACE(r.text.substr(0, 40));
        check_row(r);
    }
}

// Some values worked out: clip stops at the bound, so 370 becomes 360, while clamp wraps around
// the range, so 370 becomes 10 and -10 becomes 350. poly(2,1,0,3) takes the highest power first:
// 1*4 + 0*2 + 3 = 7. pntchange(0,10,100,200,5) maps 5, halfway from 0 to 10, to 150, halfway from
// 100 to 200. recttopola(0,-1) gives three quarters of a turn, not a negative angle.
TEST(expr_language, builtin_functions)
{
    const double pi = M_PI, nan = NaN, inf = std::numeric_limits<double>::infinity();
    // Several rows pin down which arguments get evaluated. if(0,1/0,2) must not reach the
    // division, and select with a NaN selector must run none of its assignments, so x stays 7.
    // and(x=1,y=2) has to run both. In a for, the value is that of the last body run: s starts at
    // 10 and gains 0, 1 and 2, which gives 13. In s=for(...,t=s,s+1) the outer s is stored only
    // after the loop, so the body sees 5 on every pass and the result is 6, not 8.
    const std::vector<row> rows = {
        {"abs(-2);", 0, EVALUATE, 2},
        {"mod(-7,3);", 0, EVALUATE, -1},
        {"mod(1,0);", EXPR_MATH, EVALUATE},
        {"ipart(-2.5);", 0, EVALUATE, -2},
        {"fpart(-2.5);", 0, EVALUATE, -0.5},
        {"min(3,1,2);", 0, EVALUATE, 1},
        {"max(3,1,2);", 0, EVALUATE, 3},
        {"pow(2,10);", 0, EVALUATE, 1024},
        {"pow(10,400);", EXPR_MATH, EVALUATE},
        {"pow(-1,0.5);", EXPR_MATH, EVALUATE},
        {"sqrt(16);", 0, EVALUATE, 4},
        {"sqrt(-1);", 0, EVALUATE, nan},
        {"sin(M_PI_2);", 0, EVALUATE, 1},
        {"sinh(0);", 0, EVALUATE, 0},
        {"sinh(1000);", EXPR_MATH, EVALUATE},
        {"asin(1);", 0, EVALUATE, pi / 2},
        {"asin(2);", EXPR_MATH, EVALUATE},
        {"cos(0);", 0, EVALUATE, 1},
        {"cosh(0);", 0, EVALUATE, 1},
        {"cosh(1000);", EXPR_MATH, EVALUATE},
        {"acos(2);", EXPR_MATH, EVALUATE},
        {"tan(0);", 0, EVALUATE, 0},
        {"tanh(1);", 0, EVALUATE, std::tanh(1.0)},
        {"atan(1);", 0, EVALUATE, pi / 4},
        {"atan2(1,-1);", 0, EVALUATE, 3 * pi / 4},
        {"log(100);", 0, EVALUATE, 2},
        {"log(0);", 0, EVALUATE, -inf},
        {"pow10(2);", 0, EVALUATE, 100},
        {"pow10(400);", EXPR_MATH, EVALUATE},
        {"ln(M_E);", 0, EVALUATE, 1},
        {"ln(-1);", 0, EVALUATE, nan},
        {"exp(0);", 0, EVALUATE, 1},
        {"exp(1000);", EXPR_MATH, EVALUATE},
        {"logn(8,2);", 0, EVALUATE, 3},
        {"logn(8,1);", EXPR_MATH, EVALUATE},
        {"ceil(1.2);", 0, EVALUATE, 2},
        {"floor(-1.2);", 0, EVALUATE, -2},
        {"deg(M_PI);", 0, EVALUATE, 180},
        {"rad(180);", 0, EVALUATE, pi},
        {"recttopolr(3,4);", 0, EVALUATE, 5},
        {"recttopola(0,-1);", 0, EVALUATE, 4.71238898038469},
        {"recttopola(1,1);", 0, EVALUATE, pi / 4},
        {"poltorectx(2,0);", 0, EVALUATE, 2},
        {"poltorecty(2,M_PI_2);", 0, EVALUATE, 2},
        {"if(0,1/0,2);", 0, EVALUATE, 2},
        {"if(sqrt(-1),1,2);", 0, EVALUATE, 1},
        {"select(-1,10,20,30);", 0, EVALUATE, 10},
        {"select(0,10,20,30);", 0, EVALUATE, 20},
        {"select(5,10,20,30);", 0, EVALUATE, 30},
        {"select(5,10,20);", 0, EVALUATE, 20},
        {"select(sqrt(-1),x=1,x=2,x=3);", 0, EVALUATE, nan, {{"x", 7}}, {{"x", 7}}},
        {"equal(1,1);", 0, EVALUATE, 1},
        {"equal(sqrt(-1),sqrt(-1));", 0, EVALUATE, 0},
        {"above(2,1);", 0, EVALUATE, 1},
        {"above(sqrt(-1),0);", 0, EVALUATE, 0},
        {"below(2,1);", 0, EVALUATE, 0},
        {"avg(1,2,3,4);", 0, EVALUATE, 2.5},
        {"clip(370,0,360);", 0, EVALUATE, 360},
        {"clip(-5,0,360);", 0, EVALUATE, 0},
        {"clamp(370,0,360);", 0, EVALUATE, 10},
        {"clamp(-10,0,360);", 0, EVALUATE, 350},
        {"clamp(1,0,0);", EXPR_MATH, EVALUATE},
        {"pntchange(0,10,100,200,5);", 0, EVALUATE, 150},
        {"pntchange(1,1,0,1,0);", EXPR_MATH, EVALUATE},
        {"poly(2,1,0,3);", 0, EVALUATE, 7},
        {"poly(0,1,0);", 0, EVALUATE, 0},
        {"and(1,0);", 0, EVALUATE, 0},
        {"and(sqrt(-1),1);", 0, EVALUATE, 1},
        {"and(x=1,y=2);", 0, EVALUATE, 1, {}, {{"x", 1}, {"y", 2}}},
        {"or(0,0);", 0, EVALUATE, 0},
        {"or(0,3);", 0, EVALUATE, 1},
        {"not(0);", 0, EVALUATE, 1},
        {"not(sqrt(-1));", 0, EVALUATE, 0},
        {"for(i=0,below(i,3),i=i+1,s=s+i);", 0, EVALUATE, 13, {{"s", 10}}, {{"i", 3}, {"s", 13}}},
        {"for(i=0,0,i=i+1,5);", 0, EVALUATE, 0, {}, {{"i", 0}}},
        {"s=for(i=0,below(i,3),i=i+1,t=s,s+1);", 0, EVALUATE, 6, {{"s", 5}}, {{"t", 5}, {"s", 6}}},
        {"for(i=0,below(i,3),i=i+1,1/(i-2));", EXPR_DIVISION_BY_ZERO, EVALUATE},
        {"many(x=1,x=x+1,x*10);", 0, EVALUATE, 20, {}, {{"x", 2}}},
        {"random(5,5);", 0, EVALUATE, 5},
        {"randomize();", 0, EVALUATE, 0},
        {"srand(1);", 0, EVALUATE, 0},
        {"srand(0.5);a=rand();srand(0.5);b=rand();equal(a,b);", 0, EVALUATE, 1},
        {"M_1_SQRTPI;", 0, EVALUATE, 0.56418958354776},
        {"M_2_SQRTPI+M_SQRT2+M_1_SQRT2;", 0, EVALUATE, 1.1283791670955126 + 1.4142135623730951 + 0.7071067811865476},
        {"M_E+M_LOG2E+M_LOG10E+M_LN2+M_LN10;", 0, EVALUATE,
         2.718281828459045 + 1.4426950408889634 + 0.4342944819032518 + 0.6931471805599453 + 2.302585092994046},
        {"M_PI_4+M_1_PI+M_2_PI;", 0, EVALUATE, 0.7853981633974483 + 0.3183098861837907 + 0.6366197723675814},
        {"sin(1/0);", EXPR_DIVISION_BY_ZERO, EVALUATE},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        check_row(r);
    }
}

TEST(expr_language, rand_stays_in_range)
{
    lists l;
    compiled_expression *ce;
    compiled_expression_new(l.functions, l.variables, l.constants, &ce);
    // Compiled once and evaluated many times below; only the evaluation is repeated, and the
    // variables are read back after it.
    ASSERT_EQ(compile_expression(ce, "r=rand();q=random(-2,3);"), EXPR_OK);
    for (int i = 0; i < 2000; i++) {
        double v;
        ASSERT_EQ(evaluate_expression(ce, &v), EXPR_OK);
        double r = l.get("r"), q = l.get("q");
        // rand may return 0 but not 1, whereas random is allowed to hit both of its bounds.
        ASSERT_GE(r, 0);
        ASSERT_LT(r, 1);
        ASSERT_GE(q, -2);
        ASSERT_LE(q, 3);
    }
    compiled_expression_free(ce);
}

// A host function with a reference argument: stores twice its value there.
int host_twice(compiled_expression *expr, expression_node *args, int n, double **refs, int nrefs, double *r)
{
    // The registered counts already make the compiler reject a call such as twice(1), so this
    // guards the indexing below rather than doing the usual checking.
    if (n != 1 || nrefs != 1)
        return EXPR_ARG_COUNT;
    double v;
    // Arguments arrive as nodes, not values, and the function evaluates them itself. An error is
    // passed on before the reference is written, so a failing argument leaves the variable alone.
    // The call returns the plain value and stores the double: an argument of 3 returns 3 and
    // stores 6.
    if (int e = evaluate_node(expr, &args[0], &v))
        return e;
    *refs[0] = 2 * v;
    *r = v;
    return EXPR_OK;
}

TEST(expr_language, host_functions_and_lifecycle)
{
    lists l;
    // The four numbers are the lowest and highest count of value arguments, then the lowest and
    // highest count of reference arguments. Registration has to come before compiling, which looks
    // the name up.
    ASSERT_EQ(function_list_add(l.functions, host_twice, "twice", 1, 1, 1, 1), EXPR_OK);
    compiled_expression *ce;
    compiled_expression_new(l.functions, l.variables, l.constants, &ce);
    // A missing result place is reported even before the lack of a compiled program, which is what
    // the next call finds.
    EXPECT_EQ(evaluate_expression(ce, nullptr), EXPR_MISSING);
    double v = 99;
    EXPECT_EQ(evaluate_expression(ce, &v), EXPR_NOT_COMPILED);
    // The argument contains an if and a built-in call, so the host function has to evaluate a
    // whole subtree and not just a number.
    ASSERT_EQ(compile_expression(ce, "y=x+twice(if(1,sin(0)+3,9),&x)+x;"), EXPR_OK);
    // Set after compiling: the formula reads the variable when it is evaluated, not when it is
    // compiled.
    value_list_set(l.variables, "x", 1);
    ASSERT_EQ(evaluate_expression(ce, &v), EXPR_OK);
    // With x at 1, the if yields 0 + 3 = 3; the call returns 3 and stores 6 in x, so the last x
    // reads 6 and the sum is 10.
    EXPECT_EQ(v, 1 + 3 + 6);   // x is read before the call writes it, then after
    EXPECT_EQ(l.get("x"), 6);
    // An expression takes one text in its life. A second compile is refused, with one code after a
    // success and another after a failure, and a new text needs a new expression.
    EXPECT_EQ(compile_expression(ce, "1;"), EXPR_ALREADY_COMPILED);
    compiled_expression_free(ce);

    compiled_expression_new(l.functions, l.variables, l.constants, &ce);
    EXPECT_EQ(compile_expression(ce, "twice(1);"), EXPR_ARG_COUNT);
    EXPECT_EQ(compile_expression(ce, "1;"), EXPR_FAILED_BEFORE);
    // Reset to 99 so that the check below can show the refused evaluation wrote nothing.
    v = 99;
    EXPECT_EQ(evaluate_expression(ce, &v), EXPR_NOT_COMPILED);
    EXPECT_EQ(v, 99);
    compiled_expression_free(ce);

    // Without a variable list, names cannot be made.
    compiled_expression_new(l.functions, nullptr, l.constants, &ce);
    EXPECT_EQ(compile_expression(ce, "q;"), EXPR_NO_VARIABLES);
    compiled_expression_free(ce);
    compiled_expression_new(nullptr, l.variables, l.constants, &ce);
    // With no function list, even a built-in name is simply unknown, and the call is reported
    // rather than crashing.
    EXPECT_EQ(compile_expression(ce, "sin(1);"), EXPR_UNKNOWN_FUNCTION);
    compiled_expression_free(ce);
}


// Every program runs as machine code, and the machine code gives what the
// threaded code gives: each formula (every step kind: arithmetic and its
// fused pairs, divisions by zero, built-ins with and without errors,
// kernels, jumps, loops, random draws, host functions with references)
// evaluated over a grid of inputs, awkward ones included, in turn on both,
// the variables carried from one evaluation to the next: the same codes,
// the same results, the same variables after each.
TEST(expr_language, machine_code_runs_every_program_as_the_threaded_code_does)
{
    // Formulas that read what they stored earlier make a wrong store show up in later evaluations
    // too. In z=for(k=0,below(k,3),k=k+1,x*k+z) the last pass has k at 2, so z becomes 2*x plus
    // the z left by the evaluation before.
    const char *const formulas[] = {
        "x*2+y;",
        "sin(t*3)*0.5+cos(x*y);",
        "(x+1)/2+0.02*sin(x*10-t*4);",
        "z=x/y;w=z-x*y;z*w;",
        "-x+-(y*2);",
        "exp(x*300)+pow(x,y);",
        "ln(x)+log(y)+sqrt(x);",
        "max(x,y,0.3)+min(x)+clamp(y,-1,1)+poly(x,1,2,3);",
        "if(x-0.5,x,y)+select(y,1,2,3);",
        "z=for(k=0,below(k,3),k=k+1,x*k+z);",
        "twice(x*2+w,&w)+w;",
        "rand()*x+random(0,10);",
        "z=(x+y)*t;w=(x-y)*t;k=t-x*y;z+w+k+x*y-t;",
        "(x+y)/(y-1)+(x-y)/(x+1);",
        "w=x;",
        "z=sin(x*y)*t;w=cos(x)*y;",
        "k=x;w=k+1;k=y*2;w*k+k;",                          // a place written again
    };
    // Used for both x and y, which makes 100 evaluations per formula and side. The zeros of either
    // sign reach the division errors, and 1e300 overflows as soon as it is multiplied by itself.
    const double values[] = {0, 1, -1, 0.5, 2.5, 3, NaN, INFINITY, -0.0, 1e300};
    static const char *const names[] = {"x", "y", "z", "w", "k", "t"};
    // One evaluator's private world: its own lists and its own expression, so that the two sides
    // can carry their variables along without touching each other.
    struct side {
        lists l;
        compiled_expression *ce = nullptr;
        // Direct pointers to the variables, in the order of names. They can be kept because a cell
        // does not move when the list grows.
        double *cell[6] = {};
        side(const char *text)
        {
            function_list_add(l.functions, host_twice, "twice", 1, 1, 1, 1);
            // All six variables are made up front, since a formula such as x*2+y; would not create
            // z, w or k and the snapshots below read every cell. t stays at 0.75 unless a formula
            // writes it; the rest start at 0.
            for (int i = 0; i < 6; i++) {
                value_list_set(l.variables, names[i], i == 5 ? 0.75 : 0);
                value_list_cell(l.variables, names[i], &cell[i]);
            }
            compiled_expression_new(l.functions, l.variables, l.constants, &ce);
            EXPECT_EQ(compile_expression(ce, text), EXPR_OK) << text;
        }
        // The body of a destructor runs before the members are destroyed, so the expression goes
        // while its lists still exist.
        ~side() { compiled_expression_free(ce); }
    };
    // Comparing bytes tells 0.0 from -0.0, which == would call equal. Two NaNs count as the same
    // whatever their bits, so only being NaN has to agree.
    auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); };
    for (const char *text : formulas) {
        SCOPED_TRACE(text);
        side machine(text), threaded(text);
        // Without this check, a formula that got no machine code could be compared with nothing
        // but the threaded code on both sides and pass.
        ASSERT_TRUE(machine.ce->program && machine.ce->program->machine) << "no machine code";
        struct outcome {
            int error;
            double result;
            double cells[6];
        };
        std::vector<outcome> got, want;
        // One side goes through the whole grid before the other starts, and the outcomes are
        // compared only afterwards.
        for (int pass = 0; pass < 2; pass++) {
            side &s = pass == 0 ? machine : threaded;
            std::vector<outcome> &out = pass == 0 ? got : want;
            // Both passes must draw the same random numbers, or the formula with rand and random
            // would differ for no fault of the evaluator. The restart belongs before the grid, not
            // inside it, so that the sequence runs on between evaluations.
            expr_rand_restart();
            for (double x : values)
                for (double y : values) {
                    *s.cell[0] = x;
                    *s.cell[1] = y;
                    outcome o{};
                    // Where an evaluation fails, this marker shows whether either side wrote a
                    // result all the same.
                    o.result = -12345;
                    const expr_program *p = s.ce->program;
                    // The first pass takes the normal entry point; the second hands the threaded
                    // code of the same kind of program straight to its runner, going round the
                    // machine code.
                    o.error = pass == 0 ? evaluate_expression(s.ce, &o.result)
                                        : expr_code_run(p->code.data(), s.ce, p->result, &o.result);
                    // Snapshot after each evaluation, failed ones included, so a store made before
                    // an error is compared as well.
                    for (int i = 0; i < 6; i++)
                        o.cells[i] = *s.cell[i];
                    out.push_back(o);
                }
        }
        // Variables carry over, so one difference can spoil every later evaluation; five reports
        // per formula are enough to find the first.
        int mismatches = 0;
        for (size_t i = 0; i < got.size() && mismatches < 5; i++) {
            // Recovers the inputs from the position, y being the inner loop: with ten values, i =
            // 37 means x = values[3] = 0.5 and y = values[7], which is infinity.
            const double x = values[i / std::size(values)], y = values[i % std::size(values)];
            bool ok = got[i].error == want[i].error && same(got[i].result, want[i].result);
            for (int k = 0; k < 6; k++)
                ok = ok && same(got[i].cells[k], want[i].cells[k]);
            if (!ok) {
                mismatches++;
                ADD_FAILURE() << "x=" << x << " y=" << y << ": code " << got[i].error << " result " << got[i].result
                              << " z " << got[i].cells[2] << " w " << got[i].cells[3] << " k " << got[i].cells[4]
                              << "; threaded: code " << want[i].error << " result " << want[i].result << " z "
                              << want[i].cells[2] << " w " << want[i].cells[3] << " k " << want[i].cells[4];
            }
        }
    }
}

TEST(expr_lists, ordering_replacement_and_errors)
{
    value_list *vl;
    ASSERT_EQ(value_list_new(&vl), EXPR_OK);
    // Deliberately out of order, with a name that differs from another only in case and one that
    // is a prefix of another.
    const char *names[] = {"b", "a", "c", "B", "_x", "a1"};
    for (int i = 0; i < 6; i++)
        ASSERT_EQ(value_list_set(vl, names[i], i), EXPR_OK);
    double *cell = nullptr, *again = nullptr, v;
    ASSERT_EQ(value_list_cell(vl, "a", &cell), EXPR_OK);
    // Two hundred more entries force the list to grow around the cell whose address was taken
    // above.
    for (int i = 0; i < 200; i++)
        value_list_set(vl, ("n" + std::to_string(i)).c_str(), i);
    ASSERT_EQ(value_list_cell(vl, "a", &again), EXPR_OK);
    EXPECT_EQ(cell, again);   // cells never move
    EXPECT_EQ(value_list_get(vl, "B", &v), EXPR_OK);
    // B was set with index 3 and b with index 0, so names differ by case.
    EXPECT_EQ(v, 3);
    EXPECT_EQ(value_list_get(vl, "nope", &v), EXPR_NOT_FOUND);
    EXPECT_EQ(value_list_get(vl, "", &v), EXPR_NOT_FOUND);
    // A name that is not a valid identifier is refused with the code for lack of memory; there is
    // no separate code for a bad name here.
    EXPECT_EQ(value_list_set(vl, "1a", 1), EXPR_NO_MEMORY);
    EXPECT_EQ(value_list_set(vl, "a-b", 1), EXPR_NO_MEMORY);
    EXPECT_EQ(value_list_get(nullptr, "a", &v), EXPR_MISSING);
    value_list_free(vl);

    function_list *fl;
    function_list_new(&fl);
    ASSERT_EQ(add_builtin_functions(fl), EXPR_OK);
    expr_function f;
    int lo, hi, rlo, rhi;
    ASSERT_EQ(function_list_find(fl, "select", &f, &lo, &hi, &rlo, &rhi), EXPR_OK);
    // Three or four value arguments and no references, which is why the built-in table can call
    // select with two choices or three.
    EXPECT_EQ(lo, 3);
    EXPECT_EQ(hi, 4);
    EXPECT_EQ(rhi, 0);
    ASSERT_EQ(function_list_find(fl, "for", &f, &lo, &hi, &rlo, &rhi), EXPR_OK);
    // An upper count of -1 is not a limit: the built-in table calls for with four arguments and
    // with five.
    EXPECT_EQ(hi, -1);
    // Adding a name that is already present succeeds and replaces both the function and its
    // counts, so a host can override a built-in.
    ASSERT_EQ(function_list_add(fl, host_twice, "select", 1, 1, 1, 1), EXPR_OK);
    ASSERT_EQ(function_list_find(fl, "select", &f, &lo, &hi, &rlo, &rhi), EXPR_OK);
    EXPECT_EQ(f, host_twice);
    EXPECT_EQ(rhi, 1);
    // Function names are matched by case too: sin exists, Sin does not.
    EXPECT_EQ(function_list_find(fl, "Sin", &f, &lo, &hi, &rlo, &rhi), EXPR_NOT_FOUND);
    function_list_free(fl);
}

} // namespace
