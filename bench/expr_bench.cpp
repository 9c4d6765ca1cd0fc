// Nanoseconds per evaluation of the same formulas in three engines: ours,
// muParser (variables bound to doubles, its bytecode optimizer on) and
// hand-written C++, the floor. All three start from the same inputs and see
// "t" change between evaluations, as a formula does from frame to frame. The
// floor is what a programmer would write: the inputs in locals, "t" in a
// register, and whatever does not depend on it left for the compiler to
// hoist out of the loop. The streamed pair (ours and the floor) feeds a new
// x, y and r before every evaluation, so that the floor cannot hoist
// anything that depends on them. The call floor is the streamed floor's
// arithmetic compiled apart and called through a pointer with its inputs in
// memory: what any evaluator called once per evaluation pays at least.
//
// Figures on the two-core development machine (medians of five, one run;
// the ratios over eight runs in brackets), ns:
//                                      ours  call floor  hand-written
//   x*2+y                               3.8      3.7         1.1   (3.4-4.5x)
//   sin(t*3)*0.5+cos(x*y)              23.0     21.0        22.4   (1.03-1.30x)
//   u=(x+1)/2+0.02*sin(r*10-t*4) ...   17.1     13.8        16.1   (1.06-1.55x)
// On 2026-12-18, streamed, medians of five, two runs: ours 3.61-3.67,
// 21.8-22.3 and 16.0-16.4 ns against the call floor's 3.57-3.65, 20.1-20.6
// and 12.9-13.2 (1.01x, 1.08x, 1.24x; goal 1.3x: met). A formula made into
// machine code is called straight from evaluate_expression (no checks or
// choice of evaluator in between), and one that calls nothing runs without
// a stack frame.
// Goals 1.3x, 1.3x and 1.5x: the second met, the third met in seven runs
// of eight; the first stays at the call floor, which no evaluator called
// once per evaluation can pass on this machine. Every program runs as
// machine code made when it is compiled (expr/program_code): no dispatch
// between steps, values kept in registers from one step to the next.
// Before it (threaded dispatch): 5.5, 43.3 and 39.8 ns.
// A formula compiled again and split for blocks (bm_block_compile, the
// particle update with sin, cos and pow): 42 us, its machine code included
// (20 us without; goal under 0.1 ms: met).
#include "expr/builtins.h"
#include "expr/expr.h"

#include <benchmark/benchmark.h>
#include <muParser.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

struct formula {
    const char *ours;
    const char *muparser;
};

const formula formulas[] = {
    {"x*2+y;", "x*2+y"},
    {"sin(t*3)*0.5+cos(x*y);", "sin(t*3)*0.5+cos(x*y)"},
    {"u=(x+1)/2+0.02*sin(r*10-t*4);v=(y+1)/2;", "u=(x+1)/2+0.02*sin(r*10-t*4), v=(y+1)/2"},
    {"x=px+0.01*sin(t);y=py+0.02*age;z=pz;red=1;green=0.5*age;alpha=1-age;",
     "x=px+0.01*sin(t), y=py+0.02*age, z=pz, red=1, green=0.5*age, alpha=1-age"},
};

// Inputs and outputs of the hand-written and muParser versions.
struct vars {
    double x = 0.3, y = 0.7, t = 0, r = 0.5, u = 0, v = 0;
    double px = 1, py = 2, pz = 3, age = 0.25, z = 0, red = 0, green = 0, alpha = 0;
};

// Our lists and a formula compiled over them, freed together.
struct ours {
    function_list *fl = nullptr;
    value_list *vl = nullptr, *cl = nullptr;
    compiled_expression *ce = nullptr;
    bool compiled = false;

    ours(const char *text, std::initializer_list<std::pair<const char *, double>> inputs)
    {
        function_list_new(&fl);
        value_list_new(&vl);
        value_list_new(&cl);
        add_builtin_functions(fl);
        add_builtin_constants(cl);
        for (const auto &[name, value] : inputs)
            value_list_set(vl, name, value);
        compiled_expression_new(fl, vl, cl, &ce);
        compiled = compile_expression(ce, text) == 0;
    }
    ~ours()
    {
        compiled_expression_free(ce);
        function_list_free(fl);
        value_list_free(vl);
        value_list_free(cl);
    }
    double *cell(const char *name)
    {
        double *c = nullptr;
        value_list_cell(vl, name, &c);
        return c;
    }
};

void bm_ours(benchmark::State &state)
{
    const vars in;
    ours o(formulas[state.range(0)].ours, {{"x", in.x}, {"y", in.y}, {"t", in.t}, {"r", in.r}, {"px", in.px},
                                           {"py", in.py}, {"pz", in.pz}, {"age", in.age}});
    if (!o.compiled) {
        state.SkipWithError("compile failed");
        return;
    }
    double *t = o.cell("t");
    double result = 0;
    for (auto _ : state) {
        *t += 0.001;
        evaluate_expression(o.ce, &result);
        benchmark::DoNotOptimize(result);
    }
}

void bm_muparser(benchmark::State &state)
{
    const formula &f = formulas[state.range(0)];
    vars v;
    mu::Parser p;
    p.DefineVar("x", &v.x);
    p.DefineVar("y", &v.y);
    p.DefineVar("t", &v.t);
    p.DefineVar("r", &v.r);
    p.DefineVar("u", &v.u);
    p.DefineVar("v", &v.v);
    p.DefineVar("px", &v.px);
    p.DefineVar("py", &v.py);
    p.DefineVar("pz", &v.pz);
    p.DefineVar("age", &v.age);
    p.DefineVar("z", &v.z);
    p.DefineVar("red", &v.red);
    p.DefineVar("green", &v.green);
    p.DefineVar("alpha", &v.alpha);
    p.EnableOptimizer(true);
    p.SetExpr(f.muparser);
    double result = p.Eval();   // the first evaluation builds the bytecode
    for (auto _ : state) {
        v.t += 0.001;
        result = p.Eval();
        benchmark::DoNotOptimize(result);
    }
}

void bm_native(benchmark::State &state)
{
    const vars in;
    double t = in.t;
    switch (state.range(0)) {
    case 0:
        for (auto _ : state) {
            t += 0.001;   // unused here: the sum is computed once, as a compiler would
            const double result = in.x * 2 + in.y;
            benchmark::DoNotOptimize(result);
        }
        break;
    case 1:
        for (auto _ : state) {
            t += 0.001;
            const double result = std::sin(t * 3) * 0.5 + std::cos(in.x * in.y);
            benchmark::DoNotOptimize(result);
        }
        break;
    case 2:
        for (auto _ : state) {
            t += 0.001;
            const double u = (in.x + 1) / 2 + 0.02 * std::sin(in.r * 10 - t * 4);
            const double v = (in.y + 1) / 2;
            benchmark::DoNotOptimize(u);
            benchmark::DoNotOptimize(v);
        }
        break;
    default:
        for (auto _ : state) {
            t += 0.001;
            const double x = in.px + 0.01 * std::sin(t);
            const double y = in.py + 0.02 * in.age;
            const double z = in.pz, red = 1, green = 0.5 * in.age, alpha = 1 - in.age;
            benchmark::DoNotOptimize(x);
            benchmark::DoNotOptimize(y);
            benchmark::DoNotOptimize(z);
            benchmark::DoNotOptimize(red);
            benchmark::DoNotOptimize(green);
            benchmark::DoNotOptimize(alpha);
        }
        break;
    }
}

// The streamed form: a new x, y and r before every evaluation, as a formula
// over vertices or particles sees them, so that nothing can be hoisted out
// of the hand-written loop either.
constexpr size_t STREAM = 4096;
struct stream {
    std::vector<double> x, y, r;
    stream() : x(STREAM), y(STREAM), r(STREAM)
    {
        for (size_t i = 0; i < STREAM; i++) {
            x[i] = std::sin((double)i) * 0.9;
            y[i] = std::cos((double)i * 0.7) * 0.9;
            r[i] = 0.5 + 0.4 * std::sin((double)i * 0.3);
        }
    }
};

void bm_ours_streamed(benchmark::State &state)
{
    ours o(formulas[state.range(0)].ours, {{"x", 0}, {"y", 0}, {"t", 0}, {"r", 0}});
    if (!o.compiled) {
        state.SkipWithError("compile failed");
        return;
    }
    double *x = o.cell("x"), *y = o.cell("y"), *t = o.cell("t"), *r = o.cell("r");
    const stream in;
    double result = 0;
    size_t i = 0;
    for (auto _ : state) {
        *x = in.x[i];
        *y = in.y[i];
        *r = in.r[i];
        *t += 0.001;
        i = (i + 1) % STREAM;
        evaluate_expression(o.ce, &result);
        benchmark::DoNotOptimize(result);
    }
}

void bm_native_streamed(benchmark::State &state)
{
    const stream in;
    double t = 0;
    size_t i = 0;
    const int which = (int)state.range(0);
    for (auto _ : state) {
        const double x = in.x[i], y = in.y[i], r = in.r[i];
        t += 0.001;
        i = (i + 1) % STREAM;
        if (which == 0) {
            const double result = x * 2 + y;
            benchmark::DoNotOptimize(result);
        } else if (which == 1) {
            const double result = std::sin(t * 3) * 0.5 + std::cos(x * y);
            benchmark::DoNotOptimize(result);
        } else {
            const double u = (x + 1) / 2 + 0.02 * std::sin(r * 10 - t * 4);
            const double v = (y + 1) / 2;
            benchmark::DoNotOptimize(u);
            benchmark::DoNotOptimize(v);
        }
    }
}

// What any evaluator called once per evaluation pays at least: the same
// arithmetic written by hand, compiled apart and called through a pointer,
// its inputs read from the variables' cells and its result written through
// a pointer, as evaluate_expression does.
struct cells {
    double x = 0, y = 0, t = 0, r = 0;
};

__attribute__((noinline)) void called_0(const cells *c, double *result) { *result = c->x * 2 + c->y; }
__attribute__((noinline)) void called_1(const cells *c, double *result)
{
    *result = std::sin(c->t * 3) * 0.5 + std::cos(c->x * c->y);
}
__attribute__((noinline)) void called_2(const cells *c, double *result)
{
    const double u = (c->x + 1) / 2 + 0.02 * std::sin(c->r * 10 - c->t * 4);
    const double v = (c->y + 1) / 2;
    result[0] = u;
    result[1] = v;
}
void (*volatile called[3])(const cells *, double *) = {called_0, called_1, called_2};

void bm_call_floor_streamed(benchmark::State &state)
{
    const stream in;
    cells c;
    void (*const f)(const cells *, double *) = called[state.range(0)];
    double result[2] = {};
    size_t i = 0;
    for (auto _ : state) {
        c.x = in.x[i];
        c.y = in.y[i];
        c.r = in.r[i];
        c.t += 0.001;
        i = (i + 1) % STREAM;
        f(&c, result);
        benchmark::DoNotOptimize(result);
    }
}

// A formula edited live is compiled again, then split for blocks: the
// whole of that, for the particle update of particles_bench (goal: under
// 0.1 ms).
void bm_block_compile(benchmark::State &state)
{
    static const char *const names[] = {"px", "py", "pz", "px0", "py0", "pz0", "n", "r", "age", "red", "green",
                                        "blue", "alpha", "x", "y", "z", "rx", "ry", "rz", "size", "life"};
    const char *const text = "x=px+0.01*sin(px0*3+age);y=py+0.01*cos(py0*2-age);z=pz+pow(abs(pz0),1.5)*0.001;"
                             "red=1;green=1-age*0.1;blue=0.5;alpha=0.8;size=0.02;life=10-age;";
    function_list *fl = nullptr;
    value_list *vl = nullptr, *cl = nullptr;
    function_list_new(&fl);
    value_list_new(&vl);
    value_list_new(&cl);
    add_builtin_functions(fl);
    add_builtin_constants(cl);
    double *cells[21];
    for (int i = 0; i < 21; i++) {
        value_list_set(vl, names[i], 0);
        value_list_cell(vl, names[i], &cells[i]);
    }
    bool ok = true;
    for (auto _ : state) {
        compiled_expression *ce = nullptr;
        compiled_expression_new(fl, vl, cl, &ce);
        expr_block *block = nullptr;
        ok = compile_expression(ce, text) == EXPR_OK &&
             expr_block_new(ce, cells, 9, cells + 9, 12, &block) == EXPR_OK && expr_block_by_blocks(block) && ok;
        expr_block_free(block);
        compiled_expression_free(ce);
    }
    if (!ok)
        state.SkipWithError("the formula did not compile for blocks");
    function_list_free(fl);
    value_list_free(vl);
    value_list_free(cl);
}

} // namespace

BENCHMARK(bm_block_compile)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_ours_streamed)->DenseRange(0, 2);
BENCHMARK(bm_call_floor_streamed)->DenseRange(0, 2);
BENCHMARK(bm_native_streamed)->DenseRange(0, 2);
BENCHMARK(bm_ours)->DenseRange(0, 3);
BENCHMARK(bm_muparser)->DenseRange(0, 3);
BENCHMARK(bm_native)->DenseRange(0, 3);

BENCHMARK_MAIN();
