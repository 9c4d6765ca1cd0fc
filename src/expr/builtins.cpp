// The built-in functions and constants. Each function is written once, as a
// kernel over an argument source; the callback (for the node tree) and the
// evaluator's fast form are both made from it.
#include "expr/builtins.h"
#include "expr/vmath.h"

#include "expr/expr_internal.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// One full turn in radians, added by f_recttopola to bring negative angles into the range from 0
// up.
constexpr double TWO_PI = 6.283185307179586;

// Arguments evaluated from the node tree, on demand.
struct node_source {
    // Each get() walks the argument's tree again, including any assignment inside it. A kernel
    // must therefore fetch each argument it needs exactly once, in order, and pass on the error
    // code it gets.
    compiled_expression *expr;
    expression_node *args;
    int get(int i, double *v) const { return evaluate_node(expr, &args[i], v); }
};

// Arguments already evaluated by the flat program.
struct pointer_source {
    // Here get() is one load and cannot fail, so the error tests in the kernels matter only for
    // node_source.
    const double *const *args;
    int get(int i, double *v) const
    {
        *v = *args[i];
        return EXPR_OK;
    }
};

// Both 0 and -0 are false. NaN is true, because NaN == 0 does not hold and the result is negated.
bool is_true(double x) { return !(x == 0); }

// --- kernels over an argument source ---------------------------------------

template <double (*F)(double)> struct k_unary {
    template <class S> static int run(const S &s, int, double *r)
    {
        double x;
        if (int e = s.get(0, &x))
            return e;
        *r = F(x);
        return EXPR_OK;
    }
};

template <double (*F)(double)> struct k_unary_errno {
    template <class S> static int run(const S &s, int, double *r)
    {
        double x;
        if (int e = s.get(0, &x))
            return e;
        // Library functions set errno on failure but do not clear it on success, so it has to be
        // zeroed first. This comes after the argument is fetched, since evaluating the argument
        // may set errno itself.
        errno = 0;
        double v = F(x);
        if (errno)
            return EXPR_MATH;
        *r = v;
        return EXPR_OK;
    }
};

template <double (*F)(double, double)> struct k_binary {
    template <class S> static int run(const S &s, int, double *r)
    {
        double x, y;
        if (int e = s.get(0, &x))
            return e;
        // The second argument is evaluated only after the first succeeded, so an error in the
        // first also skips any assignment in the second.
        if (int e = s.get(1, &y))
            return e;
        *r = F(x, y);
        return EXPR_OK;
    }
};

template <double (*F)(double, double)> struct k_binary_errno {
    template <class S> static int run(const S &s, int, double *r)
    {
        double x, y;
        if (int e = s.get(0, &x))
            return e;
        if (int e = s.get(1, &y))
            return e;
        // Both arguments are in hand before errno is cleared, so what is tested below comes from F
        // alone. On failure *r keeps its old value.
        errno = 0;
        double v = F(x, y);
        if (errno)
            return EXPR_MATH;
        *r = v;
        return EXPR_OK;
    }
};

// Evaluates the first `n` arguments into v.
template <class S> int get_all(const S &s, int n, double *v)
{
    // Stops at the first failing argument; the later ones are not evaluated. v must have room for
    // n values.
    for (int i = 0; i < n; i++)
        if (int e = s.get(i, &v[i]))
            return e;
    return EXPR_OK;
}

// The first argument starts as the best and the rest replace it only when strictly smaller.
// Comparisons with NaN are false, so a later NaN is passed over (3, NaN, 2 gives 2), while a NaN
// in first place stays to the end.
struct k_min {
    template <class S> static int run(const S &s, int n, double *r)
    {
        double best, x;
        if (int e = s.get(0, &best))
            return e;
        for (int i = 1; i < n; i++) {
            if (int e = s.get(i, &x))
                return e;
            if (x < best)
                best = x;
        }
        *r = best;
        return EXPR_OK;
    }
};

struct k_max {
    template <class S> static int run(const S &s, int n, double *r)
    {
        double best, x;
        if (int e = s.get(0, &best))
            return e;
        for (int i = 1; i < n; i++) {
            if (int e = s.get(i, &x))
                return e;
            // False when either side is NaN, so the order of arguments matters here just as in
            // k_min.
            if (x > best)
                best = x;
        }
        *r = best;
        return EXPR_OK;
    }
};

// The division needs n to be at least 1, which the table's minimum for "avg" ensures.
struct k_avg {
    template <class S> static int run(const S &s, int n, double *r)
    {
        double sum = 0, x;
        for (int i = 0; i < n; i++) {
            if (int e = s.get(i, &x))
                return e;
            sum += x;
        }
        *r = sum / n;
        return EXPR_OK;
    }
};

// The arguments are x and then the coefficients, highest power first. With 2, 3, 4, 5 there are n
// = 4 arguments, so the power starts at 2 and the sum is 3*4 + 4*2 + 5*1 = 25.
struct k_poly {
    template <class S> static int run(const S &s, int n, double *r)
    {
        double x, c, sum = 0;
        if (int e = s.get(0, &x))
            return e;
        double power = n - 2;
        for (int i = 1; i < n; i++) {
            if (int e = s.get(i, &c))
                return e;
            // Cleared on every round, because fetching the coefficient just above may have left
            // errno set. An error in any one term ends the whole sum.
            errno = 0;
            sum += std::pow(x, power) * c;
            if (errno)
                return EXPR_MATH;
            power -= 1;
        }
        *r = sum;
        return EXPR_OK;
    }
};

// The low bound is tested first, so it wins when the bounds are crossed: 5 with bounds 10 and 0
// gives 10. A NaN value fails both tests and comes out as NaN.
struct k_clip {
    template <class S> static int run(const S &s, int, double *r)
    {
        double v[3];
        if (int e = get_all(s, 3, v))
            return e;
        *r = v[0] < v[1] ? v[1] : v[0] > v[2] ? v[2] : v[0];
        return EXPR_OK;
    }
};

// Wraps a value into the range from v[1] to v[2] instead of cutting it off. With bounds 0 and 360,
// 370 gives 10 and -30 gives 330; 360 itself gives 0.
struct k_clamp {
    template <class S> static int run(const S &s, int, double *r)
    {
        double v[3];
        if (int e = get_all(s, 3, v))
            return e;
        errno = 0;
        // fmod takes the sign of its first operand, so m is negative for a value below the low
        // bound. The final step then counts back from the high bound: -30 + 360 = 330.
        double m = std::fmod(v[0] - v[1], v[2] - v[1]);
        if (errno)
            return EXPR_MATH;
        *r = m >= 0 ? m + v[1] : m + v[2];
        return EXPR_OK;
    }
};

// Maps v[4] along the straight line that takes v[0] to v[2] and v[1] to v[3]. With 0, 10, 100,
// 200, 5 the result is 100 + 5/10*100 = 150. Values outside the first pair are extended along the
// line, not cut off.
struct k_pntchange {
    template <class S> static int run(const S &s, int, double *r)
    {
        double v[5];
        if (int e = get_all(s, 5, v))
            return e;
        // Equal source points would make the divisor below zero, so they are an error.
        if (v[0] == v[1])
            return EXPR_MATH;
        *r = v[2] + (v[4] - v[0]) / (v[1] - v[0]) * (v[3] - v[2]);
        return EXPR_OK;
    }
};

struct k_logn {
    template <class S> static int run(const S &s, int, double *r)
    {
        double x, base;
        if (int e = s.get(0, &x))
            return e;
        if (int e = s.get(1, &base))
            return e;
        // A base of 1 has logarithm 0 and cannot be divided by. Both logarithms are natural, so
        // their ratio is the logarithm to the given base: 8 and 2 give about 3.
        double lb = std::log(base);
        if (lb == 0)
            return EXPR_MATH;
        *r = std::log(x) / lb;
        return EXPR_OK;
    }
};

int rand15() { return expr_rand15(); }

// Dividing by 32768, one more than the largest draw, keeps the result below 1.
struct k_rand {
    template <class S> static int run(const S &, int, double *r)
    {
        *r = rand15() / 32768.0;
        return EXPR_OK;
    }
};

// Dividing by 32767, the largest draw, lets both ends occur: with 10 and 20, a draw of 0 gives 10
// and a draw of 32767 gives 20.
struct k_random {
    template <class S> static int run(const S &s, int, double *r)
    {
        double lo, hi;
        if (int e = s.get(0, &lo))
            return e;
        if (int e = s.get(1, &hi))
            return e;
        *r = lo + rand15() / 32767.0 * (hi - lo);
        return EXPR_OK;
    }
};

// Gives 0: it has nothing to compute.
struct k_randomize {
    template <class S> static int run(const S &, int, double *r)
    {
        *r = 0;
        return EXPR_OK;
    }
};

// Gives 0. A seed that does not fit an int (or NaN) seeds with 0.
struct k_srand {
    template <class S> static int run(const S &s, int, double *r)
    {
        double x;
        if (int e = s.get(0, &x))
            return e;
        double seed = std::trunc(x * 32767);
        // The range test has to come before the cast, since converting a double that does not fit
        // an int is undefined. An argument of 0.5 gives 16383.5, cut to a seed of 16383; a
        // negative seed wraps when made unsigned.
        std::srand(std::isfinite(seed) && std::fabs(seed) < 2147483648.0 ? (unsigned)(int)seed : 0u);
        *r = 0;
        return EXPR_OK;
    }
};

// --- functions with a plain C signature, for the evaluator's fast ops -----

double f_abs(double x) { return std::fabs(x); }
// Cuts toward zero, so -2.7 gives -2, and f_fpart gives the matching -0.7. f_floor would give -3.
double f_ipart(double x) { double i; std::modf(x, &i); return i; }
double f_fpart(double x) { double i; return std::modf(x, &i); }
double f_sqrt(double x) { return std::sqrt(x); }
double f_sin(double x) { return std::sin(x); }
double f_sinh(double x) { return std::sinh(x); }
double f_asin(double x) { return std::asin(x); }
double f_cos(double x) { return std::cos(x); }
double f_cosh(double x) { return std::cosh(x); }
double f_acos(double x) { return std::acos(x); }
double f_tan(double x) { return std::tan(x); }
double f_tanh(double x) { return std::tanh(x); }
double f_atan(double x) { return std::atan(x); }
// This is the base ten logarithm; the natural one is f_ln. builtin_vector_of keeps the same
// pairing.
double f_log(double x) { return std::log10(x); }
double f_pow10(double x) { return std::pow(10.0, x); }
double f_ln(double x) { return std::log(x); }
double f_exp(double x) { return std::exp(x); }
double f_ceil(double x) { return std::ceil(x); }
double f_floor(double x) { return std::floor(x); }
double f_deg(double x) { return x * 57.29577951308232; }
double f_rad(double x) { return x * 0.017453292519943295; }
double f_not(double x) { return is_true(x) ? 0 : 1; }

// The result has the sign of x: -7 and 3 give -1.
double f_mod(double x, double y) { return std::fmod(x, y); }
double f_pow(double x, double y) { return std::pow(x, y); }
double f_atan2(double x, double y) { return std::atan2(x, y); }
double f_recttopolr(double x, double y) { return std::sqrt(x * x + y * y); }
double f_recttopola(double x, double y)
{
    // x comes first here but atan2 wants y first, hence the swap. atan2 gives -pi to pi; for x =
    // 0, y = -1 the angle -1.5708 becomes 4.7124.
    double a = std::atan2(y, x);
    return a < 0 ? a + TWO_PI : a;
}
double f_poltorectx(double r, double a) { return r * std::cos(a); }
double f_poltorecty(double r, double a) { return r * std::sin(a); }
// Exact comparison with no tolerance. NaN equals nothing, itself included, so it gives 0, as it
// does in f_above and f_below.
double f_equal(double x, double y) { return x == y ? 1 : 0; }
double f_above(double x, double y) { return x > y ? 1 : 0; }
double f_below(double x, double y) { return x < y ? 1 : 0; }
double f_and(double x, double y) { return is_true(x) && is_true(y) ? 1 : 0; }
double f_or(double x, double y) { return is_true(x) || is_true(y) ? 1 : 0; }

// --- callbacks --------------------------------------------------------------

bool count_fits(int n, int min, int max) { return n >= min && (max < 0 || n <= max); }

// The limits are template arguments, so the callback can check its own count without looking
// itself up in the table. The checks come before the kernel runs because kernels index their
// arguments unchecked.
template <class K, int MIN, int MAX>
int callback(compiled_expression *expr, expression_node *args, int n, double **, int refs, double *r)
{
    if (!count_fits(n, MIN, MAX) || refs != 0)
        return EXPR_ARG_COUNT;
    if (!r)
        return EXPR_MISSING;
    return K::run(node_source{expr, args}, n, r);
}

// Makes no count check: the caller must pass as many pointers as the function's table row allows.
template <class K> int kernel(const double *const *args, int n, double *r)
{
    return K::run(pointer_source{args}, n, r);
}

int cb_if(compiled_expression *expr, expression_node *args, int n, double **, int refs, double *r)
{
    if (n != 3 || refs != 0)
        return EXPR_ARG_COUNT;
    double c;
    if (int e = evaluate_node(expr, &args[0], &c))
        return e;
    // Only the chosen branch is evaluated, so assignments and errors in the other one do not
    // happen. A NaN condition counts as true.
    return evaluate_node(expr, &args[is_true(c) ? 1 : 2], r);
}

// A NaN selector chooses nothing and gives NaN.
int cb_select(compiled_expression *expr, expression_node *args, int n, double **, int refs, double *r)
{
    if (!count_fits(n, 3, 4) || refs != 0)
        return EXPR_ARG_COUNT;
    double c;
    if (int e = evaluate_node(expr, &args[0], &c))
        return e;
    if (c < 0)
        return evaluate_node(expr, &args[1], r);
    if (c == 0)
        return evaluate_node(expr, &args[2], r);
    // With three arguments the last one serves both zero and positive selectors; with four, the
    // positive case has its own. Selector 5 thus picks args[2] of three or args[3] of four.
    if (c > 0)
        return evaluate_node(expr, &args[n == 4 ? 3 : 2], r);
    *r = std::numeric_limits<double>::quiet_NaN();
    return EXPR_OK;
}

// A loop whose body never runs gives 0.
int cb_for(compiled_expression *expr, expression_node *args, int n, double **, int refs, double *r)
{
    if (n < 4 || refs != 0)
        return EXPR_ARG_COUNT;
    double v, c, last = 0;
    if (int e = evaluate_node(expr, &args[0], &v))
        return e;
    // Arguments are start, condition, step, then one or more bodies, but each round runs
    // condition, bodies, step. With i=0, below(i,3), i=i+1 the bodies see i as 0, 1 and 2. Only a
    // zero condition or an error ends the loop.
    for (;;) {
        if (int e = evaluate_node(expr, &args[1], &c))
            return e;
        if (!is_true(c))
            break;
        // Each body overwrites the same variable, so the result is the last body's value from the
        // last round.
        for (int i = 3; i < n; i++)
            if (int e = evaluate_node(expr, &args[i], &last))
                return e;
        if (int e = evaluate_node(expr, &args[2], &v))
            return e;
    }
    *r = last;
    return EXPR_OK;
}

int cb_many(compiled_expression *expr, expression_node *args, int n, double **, int refs, double *r)
{
    if (n < 1 || refs != 0)
        return EXPR_ARG_COUNT;
    // Every value is written straight to r, so the last one remains. After an error r may already
    // hold an earlier argument's value.
    for (int i = 0; i < n; i++)
        if (int e = evaluate_node(expr, &args[i], r))
            return e;
    return EXPR_OK;
}

// The row macros take the callback and the fast form from the same function, so the two cannot
// drift apart. The shape names which of the three pointers after it is filled; the others stay
// null.
#define UNARY(name, f) {name, 1, 1, callback<k_unary<f>, 1, 1>, SHAPE_UNARY, f, nullptr, nullptr, true}
#define UNARY_E(name, f) \
    {name, 1, 1, callback<k_unary_errno<f>, 1, 1>, SHAPE_UNARY_ERRNO, f, nullptr, nullptr, true}
#define BINARY(name, f) {name, 2, 2, callback<k_binary<f>, 2, 2>, SHAPE_BINARY, nullptr, f, nullptr, true}
#define BINARY_E(name, f) \
    {name, 2, 2, callback<k_binary_errno<f>, 2, 2>, SHAPE_BINARY_ERRNO, nullptr, f, nullptr, true}
#define KERNEL(name, lo, hi, k, pure) \
    {name, lo, hi, callback<k, lo, hi>, SHAPE_KERNEL, nullptr, nullptr, kernel<k>, pure}
// No fast kernel is given, because a kernel over pointer_source would need all arguments evaluated
// beforehand, while these callbacks decide which to evaluate and how often.
#define LAZY(name, lo, hi, cb, shape) {name, lo, hi, cb, shape, nullptr, nullptr, nullptr, false}

} // namespace

// Matches by function address, so it takes the pointer stored in a table row. Null means there is
// no vector form and the scalar function has to be used.
builtin_vector builtin_vector_of(double (*f1)(double))
{
    if (f1 == f_sin)
        return vmath_sin;
    if (f1 == f_cos)
        return vmath_cos;
    if (f1 == f_exp)
        return vmath_exp;
    if (f1 == f_ln)
        return vmath_ln;
    if (f1 == f_log)
        return vmath_log10;
    return nullptr;
}

bool builtin_is_abs(double (*f1)(double))
{
    return f1 == f_abs;
}

builtin_vector2 builtin_vector2_of(double (*f2)(double, double))
{
    return f2 == f_pow ? vmath_pow : nullptr;
}

// Functions are registered in this order. The numbers are the least and most arguments, -1 for no
// limit. The _E rows turn errno into EXPR_MATH, the plain ones let NaN and infinity through.
// builtin_find needs every row to have a callback of its own.
const builtin_function builtin_functions[BUILTIN_FUNCTION_COUNT] = {
    UNARY("abs", f_abs),
    BINARY_E("mod", f_mod),
    UNARY("ipart", f_ipart),
    UNARY("fpart", f_fpart),
    KERNEL("min", 1, -1, k_min, true),
    KERNEL("max", 1, -1, k_max, true),
    BINARY_E("pow", f_pow),
    UNARY("sqrt", f_sqrt),
    UNARY("sin", f_sin),
    UNARY_E("sinh", f_sinh),
    UNARY_E("asin", f_asin),
    UNARY("cos", f_cos),
    UNARY_E("cosh", f_cosh),
    UNARY_E("acos", f_acos),
    UNARY("tan", f_tan),
    UNARY_E("tanh", f_tanh),
    UNARY("atan", f_atan),
    BINARY("atan2", f_atan2),
    UNARY("log", f_log),
    UNARY_E("pow10", f_pow10),
    UNARY("ln", f_ln),
    UNARY_E("exp", f_exp),
    KERNEL("logn", 2, 2, k_logn, true),
    UNARY_E("ceil", f_ceil),
    UNARY_E("floor", f_floor),
    KERNEL("rand", 0, 0, k_rand, false),
    KERNEL("random", 2, 2, k_random, false),
    KERNEL("randomize", 0, 0, k_randomize, false),
    KERNEL("srand", 1, 1, k_srand, false),
    UNARY("deg", f_deg),
    UNARY("rad", f_rad),
    BINARY("recttopolr", f_recttopolr),
    BINARY("recttopola", f_recttopola),
    BINARY("poltorectx", f_poltorectx),
    BINARY("poltorecty", f_poltorecty),
    LAZY("if", 3, 3, cb_if, SHAPE_IF),
    LAZY("select", 3, 4, cb_select, SHAPE_SELECT),
    BINARY("equal", f_equal),
    BINARY("above", f_above),
    BINARY("below", f_below),
    KERNEL("avg", 1, -1, k_avg, true),
    KERNEL("clip", 3, 3, k_clip, true),
    KERNEL("clamp", 3, 3, k_clamp, true),
    KERNEL("pntchange", 5, 5, k_pntchange, true),
    KERNEL("poly", 2, -1, k_poly, true),
    BINARY("and", f_and),
    BINARY("or", f_or),
    UNARY("not", f_not),
    LAZY("for", 4, -1, cb_for, SHAPE_FOR),
    LAZY("many", 1, -1, cb_many, SHAPE_MANY),
};

// A linear search by callback address. Null means the callback is not a built-in.
const builtin_function *builtin_find(expr_function cb)
{
    for (const builtin_function &f : builtin_functions)
        if (f.callback == cb)
            return &f;
    return nullptr;
}

int add_builtin_functions(function_list *list)
{
    // The two zeros are the least and most reference arguments: no built-in takes "&name", which
    // matches the refs test in the callbacks. Functions added before an error stay in the list.
    for (const builtin_function &f : builtin_functions)
        if (int e = function_list_add(list, f.callback, f.name, f.min_args, f.max_args, 0, 0))
            return e;
    return EXPR_OK;
}

namespace {
struct builtin_constant {
    const char *name;
    double value;
};
constexpr builtin_constant builtin_constants[BUILTIN_CONSTANT_COUNT] = {
    {"M_E", 2.718281828459045},     {"M_LOG2E", 1.4426950408889634}, {"M_LOG10E", 0.4342944819032518},
    {"M_LN2", 0.6931471805599453},  {"M_LN10", 2.302585092994046},   {"M_PI", 3.141592653589793},
    {"M_PI_2", 1.5707963267948966}, {"M_PI_4", 0.7853981633974483},  {"M_1_PI", 0.3183098861837907},
    {"M_2_PI", 0.6366197723675814}, {"M_1_SQRTPI", 0.56418958354776}, {"M_2_SQRTPI", 1.1283791670955126},
    {"M_SQRT2", 1.4142135623730951}, {"M_1_SQRT2", 0.7071067811865476},
};
} // namespace

int add_builtin_constants(value_list *list)
{
    for (const builtin_constant &c : builtin_constants)
        if (int e = value_list_set(list, c.name, c.value))
            return e;
    return EXPR_OK;
}

// Drops the low 16 bits and keeps the next 15, so the result lies within 0 to 32767, the range
// k_rand and k_random divide by.
int expr_rand15() { return (std::rand() >> 16) & 0x7FFF; }

// Seed 1 is the state the C library starts in, so the sequence begins again as in a fresh run. The
// generator is shared by everything in the process that calls std::rand.
void expr_rand_restart() { std::srand(1); }
