// Vector sin, cos, exp, logarithms and pow: SLEEF's deterministic SSE2
// forms without fused multiply-adds (Sleef_cinz_*d2_u35sse2 for sin, cos
// and ln, twice as fast as the 1-ulp ones and still within 2 ulp of the C
// library; u10 for the others), called by name and never through SLEEF's
// dispatcher, so that every x86-64 machine gives the same bits whatever its
// processor offers (SLEEF's forms with fused multiply-adds differ from
// these in the last bit for up to a third of exp's arguments). Ours are the
// lanes each form is trusted with: a lane outside them (non-finite, a
// result that would overflow or leave the normal range, an argument
// outside the domain) is refused, and the caller works it out with the C
// library, errors included.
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

const __m128d ONE = _mm_set1_pd(1.0);
const __m128d ABS = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));

// Two lanes at a time through `form`, the odd last one paired with itself;
// `takes(x)` gives the lanes that are ours as a mask (NaN compares false, so
// it is refused). Both lanes are read before either is written, so `out`
// may be `in`.
template <class Form, class Takes>
[[gnu::always_inline]] inline bool unary(const double *in, double *out, double *refused, size_t n, Form form,
                                         Takes takes)
{
    __m128d bad = _mm_setzero_pd();
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128d x = _mm_loadu_pd(in + i);
        const __m128d r = _mm_andnot_pd(takes(x), ONE);
        _mm_storeu_pd(out + i, form(x));
        _mm_storeu_pd(refused + i, r);
        bad = _mm_or_pd(bad, r);
    }
    if (i < n) {
        const __m128d x = _mm_set1_pd(in[i]);
        const __m128d r = _mm_andnot_pd(takes(x), ONE);
        out[i] = _mm_cvtsd_f64(form(x));
        refused[i] = _mm_cvtsd_f64(r);
        bad = _mm_or_pd(bad, r);
    }
    return _mm_movemask_pd(_mm_cmpneq_pd(bad, _mm_setzero_pd())) == 0;   // (1.0 has no sign bit)
}

__m128d trig_range(__m128d x) { return _mm_cmple_pd(_mm_and_pd(x, ABS), _mm_set1_pd(TRIG_MAX)); }
__m128d exp_range(__m128d x)
{
    return _mm_and_pd(_mm_cmpgt_pd(x, _mm_set1_pd(EXP_MIN)), _mm_cmplt_pd(x, _mm_set1_pd(EXP_MAX)));
}
__m128d normal_positive(__m128d x)
{
    return _mm_and_pd(_mm_cmpge_pd(x, _mm_set1_pd(DOUBLE_MIN)), _mm_cmple_pd(x, _mm_set1_pd(DOUBLE_MAX)));
}

} // namespace

bool vmath_sin(const double *in, double *out, double *refused, size_t n)
{
    return unary(in, out, refused, n, Sleef_cinz_sind2_u35sse2, trig_range);
}

bool vmath_cos(const double *in, double *out, double *refused, size_t n)
{
    return unary(in, out, refused, n, Sleef_cinz_cosd2_u35sse2, trig_range);
}

bool vmath_exp(const double *in, double *out, double *refused, size_t n)
{
    return unary(in, out, refused, n, Sleef_cinz_expd2_u10sse2, exp_range);
}

bool vmath_ln(const double *in, double *out, double *refused, size_t n)
{
    return unary(in, out, refused, n, Sleef_cinz_logd2_u35sse2, normal_positive);
}

bool vmath_log10(const double *in, double *out, double *refused, size_t n)
{
    return unary(in, out, refused, n, Sleef_cinz_log10d2_u10sse2, normal_positive);
}

bool vmath_pow(const double *base, const double *power, double *out, double *refused, size_t n)
{
    __m128d bad = _mm_setzero_pd();
    for (size_t i = 0; i < n; i += 2) {
        const size_t j = i + 1 < n ? i + 1 : i;
        const __m128d x = _mm_set_pd(base[j], base[i]), y = _mm_set_pd(power[j], power[i]);
        const __m128d r = Sleef_cinz_powd2_u10sse2(x, y);
        const __m128d ours = _mm_and_pd(_mm_and_pd(normal_positive(x), _mm_cmple_pd(_mm_and_pd(y, ABS), _mm_set1_pd(POW_Y_MAX))),
                                        _mm_and_pd(_mm_cmpge_pd(r, _mm_set1_pd(POW_LOW)), _mm_cmple_pd(r, _mm_set1_pd(POW_HIGH))));
        const __m128d lanes = _mm_andnot_pd(ours, ONE);
        double pair[2], flags[2];
        _mm_storeu_pd(pair, r);
        _mm_storeu_pd(flags, lanes);
        out[i] = pair[0];
        refused[i] = flags[0];
        out[j] = pair[1];
        refused[j] = flags[1];
        bad = _mm_or_pd(bad, lanes);
    }
    return _mm_movemask_pd(_mm_cmpneq_pd(bad, _mm_setzero_pd())) == 0;   // (1.0 has no sign bit)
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
