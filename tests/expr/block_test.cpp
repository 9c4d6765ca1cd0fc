// One formula over many items against the same formula evaluated item after
// item: every output bit, every item's error, the variables left behind, and
// which formulas are allowed to run by blocks.
#include "expr/builtins.h"
#include "expr/block_code.h"
#include "expr/expr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

const char *const input_names[] = {"x", "y", "n"};
const char *const output_names[] = {"u", "v", "w", "x"};
const char *const other_names[] = {"t", "acc", "k"};

// A formula with its own lists; both sides start from the same values.
struct setup {
    function_list *functions = nullptr;
    value_list *variables = nullptr, *constants = nullptr;
    compiled_expression *expr = nullptr;
    double *in[3] = {}, *other[3] = {};
    const double *out[4] = {};
    int compiled = -1;

    explicit setup(const std::string &text)
    {
        function_list_new(&functions);
        value_list_new(&variables);
        value_list_new(&constants);
        add_builtin_functions(functions);
        add_builtin_constants(constants);
        for (int i = 0; i < 3; i++)
            value_list_cell_create_for_test(input_names[i], &in[i]);
        for (int i = 0; i < 3; i++)
            value_list_cell_create_for_test(other_names[i], &other[i]);
        *other[0] = 0.75;   // t
        *other[1] = 2;      // acc
        for (int i = 0; i < 4; i++) {
            double *cell;
            value_list_cell_create_for_test(output_names[i], &cell);
            *cell = -7;     // what an item that never writes it reads
            out[i] = cell;
        }
        compiled_expression_new(functions, variables, constants, &expr);
        compiled = compile_expression(expr, text.c_str());
    }
    ~setup()
    {
        compiled_expression_free(expr);
        function_list_free(functions);
        value_list_free(variables);
        value_list_free(constants);
    }
    void value_list_cell_create_for_test(const char *name, double **cell)
    {
        value_list_set(variables, name, 0);
        value_list_cell(variables, name, cell);
    }
};

bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The same bits, but for NaN: where two NaNs meet in an addition or a
// multiplication, which one comes out (its sign) depends on the order the
// C compiler chose for the operands, in either evaluation.
bool same_value(double a, double b)
{
    return same_bits(a, b) || (std::isnan(a) && std::isnan(b));
}

struct row {
    const char *text;
    bool by_blocks;
    bool vector = false;   // sin, cos, exp, ln, log10, pow by blocks: within a few ulp, not to the bit
};

// The same bits; or, for a formula with vector built-ins, the same value
// within 8 units of rounding of its size (the built-ins' own 4 ulp, carried
// through the arithmetic after them), and NaN where the single gave NaN.
bool close_enough(double got, double want, bool vector)
{
    if (same_bits(got, want) || !vector)
        return same_bits(got, want);
    if (std::isnan(want) || std::isnan(got))
        return std::isnan(want) && std::isnan(got);
    return std::fabs(got - want) <= 8 * DBL_EPSILON * std::max(1.0, std::fabs(want));
}

// Inputs with zeros and awkward values sprinkled in, so that divisions and
// library functions fail at some items and not at others.
std::vector<std::vector<double>> inputs(size_t count, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-3, 3);
    std::vector<std::vector<double>> in(3, std::vector<double>(count));
    for (size_t i = 0; i < count; i++) {
        in[0][i] = d(gen);
        in[1][i] = d(gen);
        in[2][i] = (double)i;
        if (gen() % 97 == 0)
            in[0][i] = 0.5;   // y/(x-0.5) divides by zero
        if (gen() % 131 == 0)
            in[1][i] = 800;   // exp overflows
    }
    return in;
}

TEST(expr_block, every_item_matches_the_single_evaluation)
{
    const row rows[] = {
        {"u=x*2+y;", true},
        {"u=(x+1)/2+0.02*sin(x*10-t*4);v=(y+1)/2;", true, true},
        {"u=sin(t*3)*0.5+cos(x*y);", true, true},
        {"u=ln(abs(x)+0.5)+log(abs(y)+0.5)*sin(x);v=cos(x)*exp(y);", true, true},
        {"k=t*3;u=x*k;k=2;v=x*k;", true},                 // a variable that holds two values in turn
        {"u=x;v=y/(x-0.5);w=3;", true},                    // an error part way: v and w keep the last item's
        {"u=exp(y)+pow(abs(x),y);", true, true},           // library errors at some items
        {"u=pow(abs(x)+0.1,y)*2;v=pow(x,2)+pow(2,x);", true, true},   // negative bases: the C library
        {"u=pow(abs(x),1.5)+pow(abs(y),0.5);v=pow(x,3)*pow(y,t*2);w=pow(x,4.5);", true, true},   // halves
        {"x=x*2;u=x+1;", true},                            // an input written
        {"y=sin(y*200);u=y*2+1;", true, true},             // lanes the vector form leaves, written in place
        {"u=max(x,y,0.3)+min(x)+clamp(y,-1,1)+poly(x,1,2,3);", true},
        {"u=t*2;v=w;", true},                              // nothing per item
        {"u=1/(n-300);", true},                            // one item fails, in the second block
        {"acc=acc+x;u=acc;", false},                       // each item sees the one before
        {"u=v+x;v=y;", false},
        {"u=rand()*x;v=random(0,10);", false},
        {"u=if(x-0.5,1,2);v=select(y,1,2,3);", false},
        {"u=for(k=0,below(k,3),k=k+1,x*k);", false},
    };
    for (const row &r : rows) {
        for (size_t count : {size_t(1), size_t(255), size_t(256), size_t(257), size_t(700)}) {
            SCOPED_TRACE(std::string(r.text) + " over " + std::to_string(count) + " items");
            const auto in = inputs(count, (unsigned)count * 7 + 1);
            setup one(r.text), many(r.text);
            ASSERT_EQ(one.compiled, EXPR_OK);
            ASSERT_EQ(many.compiled, EXPR_OK);

            // Item after item.
            std::vector<std::vector<double>> want(4, std::vector<double>(count));
            std::vector<int> want_errors(count);
            int want_first = EXPR_OK;
            expr_rand_restart();
            for (size_t i = 0; i < count; i++) {
                for (int k = 0; k < 3; k++)
                    *one.in[k] = in[(size_t)k][i];
                double result = 0;
                want_errors[i] = evaluate_expression(one.expr, &result);
                if (want_errors[i] && !want_first)
                    want_first = want_errors[i];
                for (int k = 0; k < 4; k++)
                    want[(size_t)k][i] = *one.out[k];
            }

            // By blocks.
            expr_block *block = nullptr;
            ASSERT_EQ(expr_block_new(many.expr, many.in, 3, many.out, 4, &block), EXPR_OK);
            std::unique_ptr<expr_block, void (*)(expr_block *)> owned(block, expr_block_free);
            EXPECT_EQ(expr_block_by_blocks(block), r.by_blocks);
            std::vector<std::vector<double>> got(4, std::vector<double>(count, 12345));
            std::vector<int> got_errors(count, -1);
            const double *in_arrays[3] = {in[0].data(), in[1].data(), in[2].data()};
            double *out_arrays[4] = {got[0].data(), got[1].data(), got[2].data(), got[3].data()};
            expr_rand_restart();
            EXPECT_EQ(expr_block_run(block, in_arrays, out_arrays, got_errors.data(), count), want_first);

            int mismatches = 0;
            for (size_t i = 0; i < count && mismatches < 5; i++) {
                if (got_errors[i] != want_errors[i]) {
                    ADD_FAILURE() << "item " << i << ": error " << got_errors[i] << ", single " << want_errors[i];
                    mismatches++;
                }
                for (int k = 0; k < 4; k++)
                    if (!close_enough(got[(size_t)k][i], want[(size_t)k][i], r.vector)) {
                        ADD_FAILURE() << "item " << i << ", " << output_names[k] << ": " << got[(size_t)k][i]
                                      << ", single " << want[(size_t)k][i];
                        mismatches++;
                    }
            }
            // The variables are left as the single evaluations leave them.
            for (int k = 0; k < 3; k++) {
                EXPECT_TRUE(close_enough(*many.in[k], *one.in[k], r.vector)) << input_names[k];
                EXPECT_TRUE(close_enough(*many.other[k], *one.other[k], r.vector)) << other_names[k];
            }
            for (int k = 0; k < 4; k++)
                EXPECT_TRUE(close_enough(*many.out[k], *one.out[k], r.vector)) << output_names[k];
        }
    }
}

// A cell the caller sets before every item (the clock): a formula that
// changes it still sees the caller's value at every item; one that only
// reads it runs by blocks.
TEST(expr_block, held_cells_start_every_item_from_the_callers_value)
{
    for (const char *text : {"t=t*2;u=t+x;", "u=t*2+x;"}) {
        SCOPED_TRACE(text);
        setup s(text);
        ASSERT_EQ(s.compiled, EXPR_OK);
        expr_block *block = nullptr;
        ASSERT_EQ(expr_block_new(s.expr, s.in, 1, s.out, 1, &block), EXPR_OK);
        std::unique_ptr<expr_block, void (*)(expr_block *)> owned(block, expr_block_free);
        double *t = s.other[0];
        ASSERT_EQ(expr_block_hold(block, &t, 1), EXPR_OK);
        EXPECT_EQ(expr_block_by_blocks(block), std::string(text) == "u=t*2+x;");
        *t = 0.75;
        const std::vector<double> x = {1, 2, 3, 4, 5};
        std::vector<double> u(x.size());
        const double *in[1] = {x.data()};
        double *out[1] = {u.data()};
        ASSERT_EQ(expr_block_run(block, in, out, nullptr, x.size()), EXPR_OK);
        for (size_t i = 0; i < x.size(); i++)
            EXPECT_EQ(u[i], 1.5 + x[i]) << i;
    }
}

// The caller may hand an input's array as an output's (particles: x over
// px): every item still reads its inputs as they were, whether the output
// is written in place or through the evaluator's lanes, errors included.
TEST(expr_block, an_output_over_an_input_array_reads_the_inputs_as_they_were)
{
    const char *const texts[] = {
        "u=x*2+y;v=x+1;",        // x read after u is written
        "v=x+1;u=x*2+y;",        // every read of x before u's write
        "u=x+1;v=u*x;",          // the same step reads x and writes u, x read again later
        "u=sin(x)*2;v=y/(x-0.5);",   // a step that can fail, failing at some items
    };
    const size_t count = 700;
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        const auto in = inputs(count, 11);
        setup apart(text), over(text);
        ASSERT_EQ(apart.compiled, EXPR_OK);
        ASSERT_EQ(over.compiled, EXPR_OK);
        expr_block *a = nullptr, *b = nullptr;
        ASSERT_EQ(expr_block_new(apart.expr, apart.in, 3, apart.out, 2, &a), EXPR_OK);
        ASSERT_EQ(expr_block_new(over.expr, over.in, 3, over.out, 2, &b), EXPR_OK);
        std::unique_ptr<expr_block, void (*)(expr_block *)> owned_a(a, expr_block_free), owned_b(b, expr_block_free);
        std::vector<double> u(count), v(count), v2(count), x = in[0];
        const double *in_apart[3] = {in[0].data(), in[1].data(), in[2].data()};
        double *out_apart[2] = {u.data(), v.data()};
        std::vector<int> errors(count), errors2(count);
        const int first = expr_block_run(a, in_apart, out_apart, errors.data(), count);
        const double *in_over[3] = {x.data(), in[1].data(), in[2].data()};
        double *out_over[2] = {x.data(), v2.data()};   // u over x
        EXPECT_EQ(expr_block_run(b, in_over, out_over, errors2.data(), count), first);
        for (size_t i = 0; i < count; i++) {
            ASSERT_TRUE(same_bits(x[i], u[i])) << "u at " << i << ": " << x[i] << ", apart " << u[i];
            ASSERT_TRUE(same_bits(v2[i], v[i])) << "v at " << i << ": " << v2[i] << ", apart " << v[i];
            ASSERT_EQ(errors2[i], errors[i]) << i;
        }
    }
}

// Arithmetic-only formulas run as machine code. Every operation, uniform
// operands in each place, inputs written, more arrays than the code keeps
// in registers and values that must share registers; and the layouts of
// arrays a caller may hand: apart, outputs over inputs, an output not
// wanted, two outputs into one array (the later output's value stays).
// Awkward values (NaN, infinities, signed zeros, subnormals) go through
// too: the bits must be the single evaluation's.
TEST(expr_block, machine_code_gives_the_single_evaluations_bits)
{
    struct code_row {
        const char *text;
        bool machine_code;
    };
    const code_row rows[] = {
        {"o0=a0+a1;o1=a0-a1;o2=a1-a0;o3=a0*a1;o4=-a2;o5=a3;o6=a0*a1+a2;o7=a0*a1-a2;", true},
        {"o0=a2-a0*a1;o1=(a0+a1)*a2;o2=(a0-a1)*a2;o3=t*a0+t;o4=t-a0;o5=t-a0*t;o6=-(t*a4);o7=2;", true},
        {"a0=a0*2;o0=a0+a7;k=a1*t;o1=k-a0;k=k*k;o2=k;o3=a5;o4=a6*a6;", true},
        {"o0=a0*a1+a2*a3+a4*a5+a6*a7;o1=(a0+a1)*(a2+a3)*(a4+a5)*(a6+a7);o2=o0*o1-a0;o3=o2*o2;"
         "o4=a1-a2-a3-a4-a5-a6-a7;o5=o4*t;o6=-o5;o7=o6+o0;", true},
        // Sixteen values alive at once: more than the machine's registers.
        {"b0=a0+1;b1=a1+1;b2=a2+1;b3=a3+1;b4=a4+1;b5=a5+1;b6=a6+1;b7=a7+1;"
         "c0=a0*2;c1=a1*2;c2=a2*2;c3=a3*2;c4=a4*2;c5=a5*2;c6=a6*2;c7=a7*2;"
         "o0=b0+b1+b2+b3+b4+b5+b6+b7+c0+c1+c2+c3+c4+c5+c6+c7;", false},
    };
    const char *const names[] = {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "o0", "o1", "o2", "o3", "o4",
                                 "o5", "o6", "o7", "t",  "k",  "b0", "b1", "b2", "b3", "b4", "b5", "b6", "b7",
                                 "c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7"};
    constexpr size_t N_NAMES = std::size(names);
    const double awkward[] = {NAN, -NAN, INFINITY, -INFINITY, 0.0, -0.0, 5e-324, -2.2250738585072014e-308, 1e308,
                              -1e308, 1.0, 3.0};
    struct lists {
        function_list *functions = nullptr;
        value_list *variables = nullptr, *constants = nullptr;
        compiled_expression *expr = nullptr;
        double *cell[N_NAMES] = {};
        int compiled;
        lists(const char *text, const char *const *names)
        {
            function_list_new(&functions);
            value_list_new(&variables);
            value_list_new(&constants);
            add_builtin_functions(functions);
            add_builtin_constants(constants);
            for (size_t i = 0; i < N_NAMES; i++) {
                value_list_set(variables, names[i], names[i][0] == 'o' ? -7 : 0);
                value_list_cell(variables, names[i], &cell[i]);
            }
            *cell[16] = 0.375;   // t
            compiled_expression_new(functions, variables, constants, &expr);
            compiled = compile_expression(expr, text);
        }
        ~lists()
        {
            compiled_expression_free(expr);
            function_list_free(functions);
            value_list_free(variables);
            value_list_free(constants);
        }
    };
    enum layout_kind { APART, OVER_INPUTS, ONE_NOT_WANTED, TWO_IN_ONE };
    // Four items at a time where the machine has AVX2, then pairs, then
    // one: counts that end in each; and the code without the four.
    for (bool wide : {true, false})
    for (const code_row &r : rows)
        for (size_t count : {size_t(1), size_t(2), size_t(3), size_t(4), size_t(6), size_t(7), size_t(256), size_t(257)})
            for (layout_kind layout : {APART, OVER_INPUTS, ONE_NOT_WANTED, TWO_IN_ONE}) {
                block_code_wide = wide;
                SCOPED_TRACE(std::string(r.text) + " over " + std::to_string(count) + " items, layout " +
                             std::to_string((int)layout) + (wide ? "" : ", two at a time"));
                std::mt19937 gen((unsigned)count * 31 + (unsigned)layout);
                std::uniform_real_distribution<double> d(-4, 4);
                std::vector<std::vector<double>> in(8, std::vector<double>(count));
                for (auto &column : in)
                    for (double &v : column)
                        v = gen() % 5 == 0 ? awkward[gen() % std::size(awkward)] : d(gen);
                lists one(r.text, names), many(r.text, names);
                ASSERT_EQ(one.compiled, EXPR_OK);

                std::vector<std::vector<double>> want(8, std::vector<double>(count));
                for (size_t i = 0; i < count; i++) {
                    for (int k = 0; k < 8; k++)
                        *one.cell[k] = in[(size_t)k][i];
                    double result;
                    ASSERT_EQ(evaluate_expression(one.expr, &result), EXPR_OK);
                    for (int k = 0; k < 8; k++)
                        want[(size_t)k][i] = *one.cell[8 + k];
                }

                expr_block *block = nullptr;
                ASSERT_EQ(expr_block_new(many.expr, many.cell, 8, many.cell + 8, 8, &block), EXPR_OK);
                std::unique_ptr<expr_block, void (*)(expr_block *)> owned(block, expr_block_free);
                EXPECT_EQ(expr_block_machine_code(block), r.machine_code);
                auto arrays = in;   // the inputs, which OVER_INPUTS writes over
                std::vector<std::vector<double>> got(8, std::vector<double>(count, 12345));
                const double *in_arrays[8];
                double *out_arrays[8];
                for (int k = 0; k < 8; k++) {
                    in_arrays[k] = arrays[(size_t)k].data();
                    out_arrays[k] = layout == OVER_INPUTS ? arrays[(size_t)k].data() : got[(size_t)k].data();
                }
                if (layout == ONE_NOT_WANTED)
                    out_arrays[3] = nullptr;
                if (layout == TWO_IN_ONE)
                    out_arrays[2] = out_arrays[1];
                ASSERT_EQ(expr_block_run(block, in_arrays, out_arrays, nullptr, count), EXPR_OK);

                int mismatches = 0;
                for (int k = 0; k < 8 && mismatches < 5; k++) {
                    if (layout == ONE_NOT_WANTED && k == 3)
                        continue;
                    const std::vector<double> &w = want[(size_t)(layout == TWO_IN_ONE && k == 1 ? 2 : k)];
                    const double *g = out_arrays[k];
                    for (size_t i = 0; i < count && mismatches < 5; i++)
                        if (!same_value(g[i], w[i])) {
                            ADD_FAILURE() << "o" << k << " at " << i << ": " << g[i] << ", single " << w[i];
                            mismatches++;
                        }
                }
                if (layout == ONE_NOT_WANTED) {
                    EXPECT_TRUE(std::all_of(got[3].begin(), got[3].end(), [](double v) { return v == 12345; }));
                }
                for (size_t i = 0; i < N_NAMES; i++)
                    EXPECT_TRUE(same_value(*many.cell[i], *one.cell[i])) << names[i] << " left " << *many.cell[i]
                                                                       << ", single " << *one.cell[i];
            }
    block_code_wide = true;
}

TEST(expr_block, refuses_what_it_cannot_run)
{
    setup s("x+1;");
    expr_block *block = nullptr;
    EXPECT_EQ(expr_block_new(nullptr, s.in, 1, nullptr, 0, &block), EXPR_MISSING);
    EXPECT_EQ(expr_block_new(s.expr, nullptr, 1, nullptr, 0, &block), EXPR_MISSING);
    setup bad("x+;");
    EXPECT_NE(bad.compiled, EXPR_OK);
    EXPECT_EQ(expr_block_new(bad.expr, bad.in, 1, nullptr, 0, &block), EXPR_NOT_COMPILED);
    ASSERT_EQ(expr_block_new(s.expr, s.in, 1, s.out, 1, &block), EXPR_OK);
    EXPECT_EQ(expr_block_run(block, nullptr, nullptr, nullptr, 4), EXPR_MISSING);
    EXPECT_EQ(expr_block_run(block, nullptr, nullptr, nullptr, 0), EXPR_MISSING);
    expr_block_free(block);
}

} // namespace
