// Evaluation allocates nothing: every operator new is counted while a
// compiled program that assigns, calls functions and loops runs many times.
#include "expr/builtins.h"
#include "expr/expr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {
// Replaces the global operator new and delete for the whole test program and counts each
// allocation here. The test compiles a program first, notes the count, evaluates 10000 times and
// expects the count not to have moved.
long allocations = 0;
}

void *operator new(size_t size)
{
    allocations++;
    // malloc may return null for 0 bytes, but operator new must not, so at least 1 is asked for.
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Forwards to the single form, so an array counts once.
void *operator new[](size_t size) { return operator new(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept
{
    allocations++;
    return std::malloc(size ? size : 1);
}
void *operator new[](size_t size, const std::nothrow_t &t) noexcept { return operator new(size, t); }
// Memory comes from malloc above, so each form of delete has to use free.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }

namespace {

// A host function gets its arguments unevaluated and evaluates them itself. It stops at the first
// error and then leaves the result unwritten.
int host_sum(compiled_expression *expr, expression_node *args, int n, double **, int, double *r)
{
    double s = 0, v;
    for (int i = 0; i < n; i++) {
        if (int e = evaluate_node(expr, &args[i], &v))
            return e;
        s += v;
    }
    *r = s;
    return EXPR_OK;
}

TEST(expr_alloc, evaluation_allocates_nothing)
{
    function_list *fl;
    value_list *vars, *consts;
    function_list_new(&fl);
    value_list_new(&vars);
    value_list_new(&consts);
    add_builtin_functions(fl);
    add_builtin_constants(consts);
    function_list_add(fl, host_sum, "hostsum", 0, -1, 0, 0);
    compiled_expression *ce;
    compiled_expression_new(fl, vars, consts, &ce);
    ASSERT_EQ(compile_expression(ce, "s=0;for(i=0,below(i,10),i=i+1,s=s+sin(i*t)*M_PI);"
                                     "u=if(above(s,0),max(s,1,2),min(s,-1));v=hostsum(u,pow(2,3),s);"
                                     "w=select(t-0.5,1,2,3)+clamp(t*400,0,360);"),
              EXPR_OK);
    double *t;
    ASSERT_EQ(value_list_cell(vars, "t", &t), EXPR_OK);

    // Read after compiling, which may allocate.
    long before = allocations;
    double result = 0, sum = 0;
    for (int k = 0; k < 10000; k++) {
        *t = k * 0.001;
        // The assertion is inside the counted stretch, so it must not allocate while it passes.
        ASSERT_EQ(evaluate_expression(ce, &result), EXPR_OK);
        sum += result;
    }
    EXPECT_EQ(allocations - before, 0);
    EXPECT_TRUE(sum != 0);

    compiled_expression_free(ce);
    function_list_free(fl);
    value_list_free(vars);
    value_list_free(consts);
}

} // namespace
