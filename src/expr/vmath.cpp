// Vector sin, cos, exp and logarithms. Every loop is straight-line code
// over arrays (selections are masks, integers are made with the 1.5 * 2^52
// trick, exponents read and written as bits), which the compiler turns into
// SSE2 code. Built with -ffp-contract=off and no -march: the same bits on
// every x86-64 machine.
//
// sin and cos: x = q * pi/2 + r with pi/2 in three 33-bit parts and a
// tail (each q * part exact for |q| < 2^20), then Taylor polynomials in r*r
// on |r| <= pi/4 and the quadrant picks sin or cos and the sign. exp: x = k
// ln 2 + r, a Taylor polynomial on |r| <= ln2/2, then 2^k in the exponent
// bits. ln: x = m 2^e with m in [sqrt(1/2), sqrt(2)), f = m - 1,
// s = f / (2 + f), and ln(1 + f) = f - (f^2/2 - s (f^2/2 + R(s^2))) with R
// the series of 2 atanh(s) past its first term.
//
// pow: exp(y ln x) with ln x and the product carried in two doubles (exact
// products by Dekker's splitting, exact sums by Knuth's), about ten more
// bits than a double, so that the product's rounding does not grow with
// its size; then exp of the pair. Lanes whose |y ln x| passes POW_MAX are
// left to the C library, as are x <= 0 and the non-finite. A power that is
// the same for every lane and a whole number of halves up to 4 (x^0.5,
// x^1.5, x^2 ...) is a square root and products instead.
#include "expr/vmath.h"

#include <cstdint>
#include <cmath>
#include <cstring>

namespace {

constexpr double MAGIC = 0x1.8p52;   // adding it rounds to an integer in the low bits

// pi/2 in three 33-bit parts and the rest.
constexpr double TWO_OVER_PI = 0x1.45f306dc9c883p-1;
constexpr double PIO2_1 = 0x1.921fb54400000p+0;
constexpr double PIO2_2 = 0x1.0b4611a600000p-34;
constexpr double PIO2_3 = 0x1.3198a2e000000p-69;
constexpr double PIO2_3T = 0x1.b839a252049c1p-104;
constexpr double TRIG_MAX = 1e5;     // |q| < 2^16
constexpr double TRIG_TINY = 0x1p-27;   // a remainder this small (q != 0) is left to the C library

// ln 2 in a 32-bit part and the rest.
constexpr double INV_LN2 = 0x1.71547652b82fep+0;
constexpr double LN2_HI = 0x1.62e42ff000000p-1;
constexpr double LN2_LO = -0x1.718432a1b0e26p-35;
constexpr double INV_LN10 = 0x1.bcb7b1526e50ep-2;
constexpr double DOUBLE_MIN = 0x1p-1022;
constexpr double POW_MAX = 700;       // |y ln x|: normal results, no overflow
constexpr double POW_Y_MAX = 0x1p900; // y splits without overflow
constexpr double DOUBLE_MAX = 0x1.fffffffffffffp+1023;

inline uint64_t bits_of(double x)
{
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

inline double double_of(uint64_t u)
{
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// A polynomial by Estrin's scheme, coefficients from the highest power
// down: pairs a + b x, then pairs of those with x^2, and so on, so that the
// chain of dependent steps is log2 of the degree long rather than the
// degree (the lanes' latency, not the arithmetic, bounds these loops).
constexpr size_t below_power_of_two(size_t n)
{
    size_t h = 1;
    while (h * 2 < n)
        h *= 2;
    return h;
}

constexpr size_t log2_of(size_t n) { return n <= 1 ? 0 : 1 + log2_of(n / 2); }

// The sum over k < Len of c[N - 1 - (Lo + k)] x^k; xp[j] = x^(2^j).
template <size_t N, size_t Lo, size_t Len> inline double estrin_part(const double (&c)[N], const double *xp)
{
    if constexpr (Len == 1) {
        return c[N - 1 - Lo];
    } else {
        constexpr size_t H = below_power_of_two(Len);
        return estrin_part<N, Lo, H>(c, xp) + xp[log2_of(H)] * estrin_part<N, Lo + H, Len - H>(c, xp);
    }
}

template <size_t N> inline double poly(const double (&c)[N], double x)
{
    double xp[6] = {x, 0, 0, 0, 0, 0};
    for (size_t j = 1; j < 6 && (size_t(1) << j) < N; j++)
        xp[j] = xp[j - 1] * xp[j - 1];
    return estrin_part<N, 0, N>(c, xp);
}

// sin r = r + r z (-1/3! + z/5! - ...), z = r^2, to r^19/19!.
constexpr double SIN_C[] = {-1.0 / 121645100408832000, 1.0 / 355687428096000, -1.0 / 1307674368000,
                            1.0 / 6227020800,          -1.0 / 39916800,       1.0 / 362880,
                            -1.0 / 5040,               1.0 / 120,             -1.0 / 6};
// cos r = 1 - z/2 + z^2 (1/4! - z/6! + ...), to r^18/18!.
constexpr double COS_C[] = {-1.0 / 6402373705728000, 1.0 / 20922789888000, -1.0 / 87178291200, 1.0 / 479001600,
                            -1.0 / 3628800,          1.0 / 40320,          -1.0 / 720,         1.0 / 24};
// exp r to r^13/13!.
constexpr double EXP_C[] = {1.0 / 6227020800, 1.0 / 479001600, 1.0 / 39916800, 1.0 / 3628800, 1.0 / 362880,
                            1.0 / 40320,      1.0 / 5040,      1.0 / 720,      1.0 / 120,     1.0 / 24,
                            1.0 / 6,          1.0 / 2,         1.0,            1.0};
// R(z) / z: 2/3 + 2z/5 + ... to 2z^10/23.
constexpr double LN_C[] = {2.0 / 23, 2.0 / 21, 2.0 / 19, 2.0 / 17, 2.0 / 15, 2.0 / 13,
                           2.0 / 11, 2.0 / 9,  2.0 / 7,  2.0 / 5,  2.0 / 3};

// 2 atanh(s) past its first two terms, over s^5: 2/5 + 2z/7 + ... to
// 2z^12/29 (z = s^2), for the extra bits pow needs; 2/3 in two parts.
constexpr double LN_WIDE_C[] = {2.0 / 29, 2.0 / 27, 2.0 / 25, 2.0 / 23, 2.0 / 21, 2.0 / 19, 2.0 / 17,
                                2.0 / 15, 2.0 / 13, 2.0 / 11, 2.0 / 9,  2.0 / 7,  2.0 / 5};
constexpr double TWO_THIRDS = 0x1.5555555555555p-1;
constexpr double TWO_THIRDS_LO = 0x1.5555555555555p-55;

// a * b = p + e exactly (no fused multiply-add: split in halves of 26 bits).
inline void exact_product(double a, double b, double &p, double &e)
{
    const double ca = 134217729.0 * a, cb = 134217729.0 * b;
    const double ah = ca - (ca - a), al = a - ah;
    const double bh = cb - (cb - b), bl = b - bh;
    p = a * b;
    e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// a + b = s + e exactly, whichever is larger.
inline void exact_sum(double a, double b, double &s, double &e)
{
    s = a + b;
    const double bb = s - a;
    e = (a - (s - bb)) + (b - bb);
}

inline double sin_poly(double r, double z) { return r + r * z * poly(SIN_C, z); }
inline double cos_poly(double z) { return 1.0 - 0.5 * z + z * z * poly(COS_C, z); }

// Every lane through `lane_of(i, refused)`; the compiler makes each step a
// vector of two lanes. A lane is read before it is written, so `out` may
// be an argument.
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

// sin (shift 0) or cos (shift 1) of x; lane set to 1 when x is out of range.
[[gnu::always_inline]] inline double trig_lane(double x, uint64_t shift, double &lane)
{
    const double ax = double_of(bits_of(x) & 0x7fffffffffffffffULL);
    const double t = x * TWO_OVER_PI + MAGIC;
    const double q = t - MAGIC;
    double r = x - q * PIO2_1;
    r = r - q * PIO2_2;
    r = r - q * PIO2_3;
    r = r - q * PIO2_3T;
    const double ar = double_of(bits_of(r) & 0x7fffffffffffffffULL);
    lane = ax <= TRIG_MAX ? lane : 1.0;
    lane = ar < TRIG_TINY ? (q != 0 ? 1.0 : lane) : lane;
    const double z = r * r;
    const double s = sin_poly(r, z), c = cos_poly(z);
    // Odd quadrants take the other function, the upper two the other sign.
    const uint64_t quadrant = bits_of(t) + shift;
    const uint64_t other = 0 - (quadrant & 1);
    const uint64_t v = (bits_of(c) & other) | (bits_of(s) & ~other);
    return double_of(v ^ ((quadrant & 2) << 62));
}

// ln x (normal, finite and positive).
[[gnu::always_inline]] inline double ln_lane(double x, double &lane)
{
    lane = x >= DOUBLE_MIN ? lane : 1.0;
    lane = x <= DOUBLE_MAX ? lane : 1.0;
    // x = m 2^e with m in [sqrt(1/2), sqrt(2)): the bits moved so that
    // the exponent field changes where m passes sqrt(2), no compare.
    const uint64_t t = bits_of(x) + (0x3ff0000000000000ULL - 0x3fe6a09e667f3bcdULL);
    const double m = double_of((t & 0x000fffffffffffffULL) + 0x3fe6a09e667f3bcdULL);
    // The exponent field as a double: its bits under 2^52, less 2^52.
    const double e = double_of(0x4330000000000000ULL | (t >> 52 & 0xfff)) - 0x1p52 - 1023;
    const double f = m - 1;
    const double s = f / (2 + f);
    const double z = s * s;
    const double R = z * poly(LN_C, z);
    const double hfsq = 0.5 * f * f;
    return e * LN2_HI - ((hfsq - (s * (hfsq + R) + e * LN2_LO)) - f);
}

// exp x, the result a normal number.
[[gnu::always_inline]] inline double exp_lane(double x, double &lane)
{
    lane = x > -708.0 ? lane : 1.0;
    lane = x < 709.0 ? lane : 1.0;
    const double t = x * INV_LN2 + MAGIC;
    const double k = t - MAGIC;
    const double r = (x - k * LN2_HI) - k * LN2_LO;
    const double p = poly(EXP_C, r);
    // 2^k: k sits in the low bits of t.
    const uint64_t scale = (bits_of(t) - bits_of(MAGIC) + 1023) << 52;
    return p * double_of(scale);
}

// x^y, x normal and positive, |y ln x| <= POW_MAX.
[[gnu::always_inline]] inline double pow_lane(double x, double y, double &lane)
{
    lane = x >= DOUBLE_MIN ? lane : 1.0;
    lane = x <= DOUBLE_MAX ? lane : 1.0;
    const double ay = double_of(bits_of(y) & 0x7fffffffffffffffULL);
    lane = ay <= POW_Y_MAX ? lane : 1.0;
    // ln x = e ln 2 + 2 atanh(s), s = f / (2 + f), as for ln, with s
    // carried to twice its bits: 2 + f = d + dl, s d = p + pe.
    const uint64_t t = bits_of(x) + (0x3ff0000000000000ULL - 0x3fe6a09e667f3bcdULL);
    const double m = double_of((t & 0x000fffffffffffffULL) + 0x3fe6a09e667f3bcdULL);
    const double e = double_of(0x4330000000000000ULL | (t >> 52 & 0xfff)) - 0x1p52 - 1023;
    const double f = m - 1;
    const double d = 2 + f, dl = f - (d - 2);
    const double inv = 1 / d;
    const double s = f * inv;
    double p, pe;
    exact_product(s, d, p, pe);
    const double sl = (((f - p) - pe) - s * dl) * inv;
    // 2 atanh(s) = 2s + (2/3) s^3 + s^5 P(s^2): the first two terms
    // in two doubles each, s^3 = c + cl and (2/3) c = q + ql.
    double z, zl, c, cl, q, ql;
    exact_product(s, s, z, zl);
    exact_product(s, z, c, cl);
    cl = cl + s * zl;
    exact_product(c, TWO_THIRDS, q, ql);
    const double rest = s * z * z * poly(LN_WIDE_C, z);
    // What sl adds: 2 sl, and (2/3) s^3 moves by 2 s^2 sl.
    const double small = e * LN2_LO + (2 * sl + (2 * z * sl + (ql + (cl * TWO_THIRDS + c * TWO_THIRDS_LO) + rest)));
    double a, ae, lh, ll;
    exact_sum(e * LN2_HI, 2 * s, a, ae);
    exact_sum(a, q, lh, ll);
    ll = ll + (ae + small);
    exact_sum(lh, ll, lh, ll);
    // y ln x = h + l
    double h, hl;
    exact_product(y, lh, h, hl);
    const double l = hl + y * ll;
    const double ah = double_of(bits_of(h) & 0x7fffffffffffffffULL);
    lane = ah <= POW_MAX ? lane : 1.0;
    // exp(h + l) as exp: h = k ln 2 + r, r + l through the polynomial.
    const double tk = h * INV_LN2 + MAGIC;
    const double k = tk - MAGIC;
    const double r = ((h - k * LN2_HI) - k * LN2_LO) + l;
    const double ex = poly(EXP_C, r);
    const uint64_t scale = (bits_of(tk) - bits_of(MAGIC) + 1023) << 52;
    return ex * double_of(scale);
}

} // namespace

bool vmath_sin(const double *in, double *out, double *refused, size_t n)
{
    return over_lanes(n, out, refused, [in](size_t i, double &lane) { return trig_lane(in[i], 0, lane); });
}

bool vmath_cos(const double *in, double *out, double *refused, size_t n)
{
    return over_lanes(n, out, refused, [in](size_t i, double &lane) { return trig_lane(in[i], 1, lane); });
}

bool vmath_exp(const double *in, double *out, double *refused, size_t n)
{
    return over_lanes(n, out, refused, [in](size_t i, double &lane) { return exp_lane(in[i], lane); });
}

bool vmath_ln(const double *in, double *out, double *refused, size_t n)
{
    return over_lanes(n, out, refused, [in](size_t i, double &lane) { return ln_lane(in[i], lane); });
}

bool vmath_pow(const double *base, const double *power, double *out, double *refused, size_t n)
{
    return over_lanes(n, out, refused,
                      [base, power](size_t i, double &lane) { return pow_lane(base[i], power[i], lane); });
}

namespace {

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

bool vmath_log10(const double *in, double *out, double *refused, size_t n)
{
    return over_lanes(n, out, refused,
                      [in](size_t i, double &lane) { return ln_lane(in[i], lane) * INV_LN10; });
}
