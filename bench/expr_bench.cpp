// Nanoseconds per evaluation of the same formulas in three engines: ours,
// muParser (variables bound to doubles, its bytecode optimizer on) and
// hand-written C++, the floor. Every engine sees "t" change between
// evaluations, as a formula does from frame to frame.
#include "expr/builtins.h"
#include "expr/expr.h"

#include <benchmark/benchmark.h>
#include <muParser.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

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

void bm_ours(benchmark::State &state)
{
    const formula &f = formulas[state.range(0)];
    function_list *fl;
    value_list *vl, *cl;
    function_list_new(&fl);
    value_list_new(&vl);
    value_list_new(&cl);
    add_builtin_functions(fl);
    add_builtin_constants(cl);
    for (const char *n : {"x", "y", "t", "r", "px", "py", "pz", "age"})
        value_list_set(vl, n, 0.5);
    compiled_expression *ce;
    compiled_expression_new(fl, vl, cl, &ce);
    if (compile_expression(ce, f.ours) != 0) {
        state.SkipWithError("compile failed");
        return;
    }
    double *t;
    value_list_cell(vl, "t", &t);
    double result = 0;
    for (auto _ : state) {
        *t += 0.001;
        evaluate_expression(ce, &result);
        benchmark::DoNotOptimize(result);
    }
    compiled_expression_free(ce);
    function_list_free(fl);
    value_list_free(vl);
    value_list_free(cl);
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
    vars v;
    const int which = (int)state.range(0);
    for (auto _ : state) {
        v.t += 0.001;
        benchmark::DoNotOptimize(&v);
        double result;
        switch (which) {
        case 0:
            result = v.x * 2 + v.y;
            break;
        case 1:
            result = std::sin(v.t * 3) * 0.5 + std::cos(v.x * v.y);
            break;
        case 2:
            v.u = (v.x + 1) / 2 + 0.02 * std::sin(v.r * 10 - v.t * 4);
            v.v = (v.y + 1) / 2;
            result = v.v;
            break;
        default:
            v.x = v.px + 0.01 * std::sin(v.t);
            v.y = v.py + 0.02 * v.age;
            v.z = v.pz;
            v.red = 1;
            v.green = 0.5 * v.age;
            v.alpha = 1 - v.age;
            result = v.alpha;
            break;
        }
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(bm_ours)->DenseRange(0, 3);
BENCHMARK(bm_muparser)->DenseRange(0, 3);
BENCHMARK(bm_native)->DenseRange(0, 3);

BENCHMARK_MAIN();
