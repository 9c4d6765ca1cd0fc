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
#include "expr/vmath.h"

#include <cstdint>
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

// Horner's rule over coefficients from the highest power down.
template <size_t N> inline double horner(const double (&c)[N], double x)
{
    double p = c[0];
    for (size_t i = 1; i < N; i++)
        p = p * x + c[i];
    return p;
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

inline double sin_poly(double r, double z) { return r + r * z * horner(SIN_C, z); }
inline double cos_poly(double z) { return 1.0 - 0.5 * z + z * z * horner(COS_C, z); }

// sin (shift 0) or cos (shift 1) of every lane.
bool trig(const double *in, double *out, size_t n, uint64_t shift)
{
    double bad = 0;   // 1 once a lane is out of range (a select, which vectorises)
    for (size_t i = 0; i < n; i++) {
        const double x = in[i];
        const double ax = double_of(bits_of(x) & 0x7fffffffffffffffULL);
        const double t = x * TWO_OVER_PI + MAGIC;
        const double q = t - MAGIC;
        double r = x - q * PIO2_1;
        r = r - q * PIO2_2;
        r = r - q * PIO2_3;
        r = r - q * PIO2_3T;
        const double ar = double_of(bits_of(r) & 0x7fffffffffffffffULL);
        bad = ax <= TRIG_MAX ? bad : 1.0;
        bad = ar < TRIG_TINY ? (q != 0 ? 1.0 : bad) : bad;
        const double z = r * r;
        const double s = sin_poly(r, z), c = cos_poly(z);
        // Odd quadrants take the other function, the upper two the other sign.
        const uint64_t quadrant = bits_of(t) + shift;
        const uint64_t other = 0 - (quadrant & 1);
        const uint64_t v = (bits_of(c) & other) | (bits_of(s) & ~other);
        out[i] = double_of(v ^ ((quadrant & 2) << 62));
    }
    return bad == 0;
}

// ln of every lane (normal, finite and positive).
bool ln_lanes(const double *in, double *out, size_t n, double times)
{
    double bad = 0;   // 1 once a lane is out of range (a select, which vectorises)
    for (size_t i = 0; i < n; i++) {
        const double x = in[i];
        bad = x >= DOUBLE_MIN ? bad : 1.0;
        bad = x <= DOUBLE_MAX ? bad : 1.0;
        // x = m 2^e with m in [sqrt(1/2), sqrt(2)): the bits moved so that
        // the exponent field changes where m passes sqrt(2), no compare.
        const uint64_t t = bits_of(x) + (0x3ff0000000000000ULL - 0x3fe6a09e667f3bcdULL);
        const double m = double_of((t & 0x000fffffffffffffULL) + 0x3fe6a09e667f3bcdULL);
        // The exponent field as a double: its bits under 2^52, less 2^52.
        const double e = double_of(0x4330000000000000ULL | (t >> 52 & 0xfff)) - 0x1p52 - 1023;
        const double f = m - 1;
        const double s = f / (2 + f);
        const double z = s * s;
        const double R = z * horner(LN_C, z);
        const double hfsq = 0.5 * f * f;
        const double v = e * LN2_HI - ((hfsq - (s * (hfsq + R) + e * LN2_LO)) - f);
        out[i] = v * times;
    }
    return bad == 0;
}

} // namespace

bool vmath_sin(const double *in, double *out, size_t n) { return trig(in, out, n, 0); }
bool vmath_cos(const double *in, double *out, size_t n) { return trig(in, out, n, 1); }

bool vmath_exp(const double *in, double *out, size_t n)
{
    double bad = 0;   // 1 once a lane is out of range (a select, which vectorises)
    for (size_t i = 0; i < n; i++) {
        const double x = in[i];
        // Inside, the result is a normal number: no overflow, no underflow.
        bad = x > -708.0 ? bad : 1.0;
        bad = x < 709.0 ? bad : 1.0;
        const double t = x * INV_LN2 + MAGIC;
        const double k = t - MAGIC;
        const double r = (x - k * LN2_HI) - k * LN2_LO;
        const double p = horner(EXP_C, r);
        // 2^k: k sits in the low bits of t.
        const uint64_t scale = (bits_of(t) - bits_of(MAGIC) + 1023) << 52;
        out[i] = p * double_of(scale);
    }
    return bad == 0;
}

bool vmath_ln(const double *in, double *out, size_t n) { return ln_lanes(in, out, n, 1.0); }
bool vmath_log10(const double *in, double *out, size_t n) { return ln_lanes(in, out, n, INV_LN10); }
