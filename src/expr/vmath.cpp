// Vector sin, cos, exp, logarithms and pow: SLEEF's deterministic SSE2
// forms (Sleef_cinz_*d2_u10sse2, within 1 ulp, no fused multiply-adds),
// called by name and never through SLEEF's dispatcher, so that every x86-64
// machine gives the same bits whatever its processor offers (SLEEF's forms
// with fused multiply-adds differ from these in the last bit for up to a
// third of exp's arguments). Ours are the
// lanes each form is trusted with: a lane outside them (non-finite, a result
// that would overflow or leave the normal range, an argument outside the
// domain) is refused, and the caller works it out with the C library,
// errors included.
//
// A power that is the same for every lane and a whole number of halves up
// to 4 (x^0.5, x^1.5, x^2 ...) is a square root and products instead.
#include "expr/vmath.h"

#include <emmintrin.h>
#include <sleef.h>

#include <cmath>
#include <cstdint>

namespace {

constexpr double TRIG_MAX = 1e5;      // |x| for sin and cos
constexpr double EXP_MIN = -708.0, EXP_MAX = 709.0;   // exp x stays normal inside
constexpr double DOUBLE_MIN = 0x1p-1022;
constexpr double DOUBLE_MAX = 0x1.fffffffffffffp+1023;
constexpr double POW_Y_MAX = 0x1p900;
// x^y is taken where |y ln x| <= 700: results far inside the normal range.
constexpr double POW_LOW = 0x1.1b7c7c9a1b9b1p-1010, POW_HIGH = 0x1.cf1ee0a8e3ce9p+1009;   // e^-700, e^700

// Two lanes at a time through `form`, the odd last one paired with itself;
// `takes(i, result)` says whether lane i is ours. Both lanes are read before
// either is written, so `out` may be an argument.
template <class Form, class Takes>
[[gnu::always_inline]] inline bool over_pairs(size_t n, double *out, double *refused, Form form, Takes takes)
{
    bool all = true;
    for (size_t i = 0; i < n; i += 2) {
        const size_t j = i + 1 < n ? i + 1 : i;
        double pair[2];
        _mm_storeu_pd(pair, form(i, j));
        const bool a = takes(i, pair[0]), b = takes(j, pair[1]);
        out[i] = pair[0];
        refused[i] = a ? 0.0 : 1.0;
        out[j] = pair[1];
        refused[j] = b ? 0.0 : 1.0;
        all = all && a && b;
    }
    return all;
}

template <class Form, class Takes>
[[gnu::always_inline]] inline bool unary(const double *in, double *out, double *refused, size_t n, Form form,
                                         Takes takes)
{
    // The arguments are kept: `out` may be `in`.
    double kept[2];
    return over_pairs(
        n, out, refused,
        [&](size_t i, size_t j) {
            kept[0] = in[i];
            kept[1] = in[j];
            return form(_mm_set_pd(kept[1], kept[0]));
        },
        [&](size_t k, double) { return takes(k & 1 ? kept[1] : kept[0]); });
}

bool normal_positive(double x) { return x >= DOUBLE_MIN && x <= DOUBLE_MAX; }

} // namespace

bool vmath_sin(const double *in, double *out, double *refused, size_t n)
{
    return unary(in, out, refused, n, Sleef_cinz_sind2_u10sse2, [](double x) { return std::fabs(x) <= TRIG_MAX; });
}

bool vmath_cos(const double *in, double *out, double *refused, size_t n)
{
    return unary(in, out, refused, n, Sleef_cinz_cosd2_u10sse2, [](double x) { return std::fabs(x) <= TRIG_MAX; });
}

bool vmath_exp(const double *in, double *out, double *refused, size_t n)
{
    return unary(in, out, refused, n, Sleef_cinz_expd2_u10sse2, [](double x) { return x > EXP_MIN && x < EXP_MAX; });
}

bool vmath_ln(const double *in, double *out, double *refused, size_t n)
{
    return unary(in, out, refused, n, Sleef_cinz_logd2_u10sse2, normal_positive);
}

bool vmath_log10(const double *in, double *out, double *refused, size_t n)
{
    return unary(in, out, refused, n, Sleef_cinz_log10d2_u10sse2, normal_positive);
}

bool vmath_pow(const double *base, const double *power, double *out, double *refused, size_t n)
{
    double x[2], y[2];
    return over_pairs(
        n, out, refused,
        [&](size_t i, size_t j) {
            x[0] = base[i], x[1] = base[j];
            y[0] = power[i], y[1] = power[j];
            return Sleef_cinz_powd2_u10sse2(_mm_loadu_pd(x), _mm_loadu_pd(y));
        },
        [&](size_t k, double result) {
            const int lane = k & 1;
            return normal_positive(x[lane]) && std::fabs(y[lane]) <= POW_Y_MAX && result >= POW_LOW &&
                   result <= POW_HIGH;
        });
}

namespace {

// Every lane through `lane_of(i, refused)`, in a loop the compiler makes two
// lanes a step. A lane is read before it is written, so `out` may be an
// argument.
template <class F> [[gnu::always_inline]] inline bool over_lanes(size_t n, double *out, double *refused, F lane_of)
{
    double bad = 0;   // 1 once a lane is out of range (a select, which vectorises)
    for (size_t i = 0; i < n; i++) {
        double lane = 0;
        const double v = lane_of(i, lane);
        out[i] = v;
        refused[i] = lane;
        bad = lane != 0 ? 1.0 : bad;
    }
    return bad == 0;
}

// x^(K/2) by square root and products: at most four roundings of half a
// unit each, for bases whose powers stay well inside the normal range.
template <int K> bool pow_halves(const double *base, double *out, double *refused, size_t n)
{
    return over_lanes(n, out, refused, [base](size_t i, double &lane) {
        const double x = base[i];
        lane = x >= 0x1p-200 ? lane : 1.0;   // NaN too
        lane = x <= 0x1p200 ? lane : 1.0;
        const double square = x * x;
        if constexpr (K % 2 == 0) {
            if constexpr (K == 2)
                return x;
            else if constexpr (K == 4)
                return square;
            else if constexpr (K == 6)
                return square * x;
            else
                return square * square;
        } else {
            const double root = std::sqrt(x);
            if constexpr (K == 1)
                return root;
            else if constexpr (K == 3)
                return x * root;
            else if constexpr (K == 5)
                return square * root;
            else
                return square * x * root;
        }
    });
}

} // namespace

bool vmath_pow_halves_takes(double power)
{
    const double twice = power * 2;
    return twice >= 1 && twice <= 8 && twice == (double)(int)twice;
}

bool vmath_pow_halves(const double *base, double power, double *out, double *refused, size_t n)
{
    switch (vmath_pow_halves_takes(power) ? (int)(power * 2) : 0) {
    case 1: return pow_halves<1>(base, out, refused, n);
    case 2: return pow_halves<2>(base, out, refused, n);
    case 3: return pow_halves<3>(base, out, refused, n);
    case 4: return pow_halves<4>(base, out, refused, n);
    case 5: return pow_halves<5>(base, out, refused, n);
    case 6: return pow_halves<6>(base, out, refused, n);
    case 7: return pow_halves<7>(base, out, refused, n);
    case 8: return pow_halves<8>(base, out, refused, n);
    default:
        for (size_t i = 0; i < n; i++)
            refused[i] = 1;
        return false;
    }
}
