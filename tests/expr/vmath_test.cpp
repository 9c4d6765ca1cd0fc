// The vector built-ins against the C library: the largest difference in
// units in the last place over many arguments per function, the awkward
// ones included (tiny, huge, subnormal, NaN, infinities, the edges of each
// range), and which arguments are left to the C library.
#include "expr/vmath.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Distance in representable doubles (0 and -0 are one apart).
int64_t ulps(double a, double b)
{
    auto ordered = [](double x) {
        int64_t i;
        std::memcpy(&i, &x, sizeof i);
        return i < 0 ? std::numeric_limits<int64_t>::min() - i : i;
    };
    const int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

struct function_row {
    const char *name;
    bool (*vector)(const double *, double *, size_t);
    double (*library)(double);
    double low, high;                   // where arguments are drawn evenly
    std::vector<double> awkward;        // within 4 ulp, or left to the C library
    std::vector<double> refused;        // left to the C library
};

double library_log10(double x) { return std::log10(x); }
double library_sin(double x) { return std::sin(x); }
double library_cos(double x) { return std::cos(x); }
double library_exp(double x) { return std::exp(x); }
double library_ln(double x) { return std::log(x); }

const double NaN = std::numeric_limits<double>::quiet_NaN(), INF = std::numeric_limits<double>::infinity();

TEST(vector_builtins, stay_within_four_units_in_the_last_place_of_the_c_library)
{
    const function_row rows[] = {
        {"sin", vmath_sin, library_sin, -1e5, 1e5,
         {0.0, -0.0, 1e-300, 4.9e-324, -1e-8, M_PI, M_PI / 2, -M_PI / 4, 3 * M_PI / 2, 0.7853981633974483, 355.0, 99999.9,
          -99999.9, 1e5},
         {1e5 + 1, 1e300, -1e22, INF, -INF, NaN}},
        {"cos", vmath_cos, library_cos, -1e5, 1e5,
         {0.0, -0.0, 1e-300, M_PI, M_PI / 2, -M_PI / 4, 0.7853981633974483, 2.35619449019, 355.0, 99999.9, 1e5},
         {1e5 + 1, 1e300, INF, NaN}},
        {"exp", vmath_exp, library_exp, -700, 700,
         {0.0, -0.0, 1e-300, -1e-300, 1.0, -1.0, 0.34657359027997264, -0.34657359027997264, 708.99, -707.99, 88.7, 1e-8},
         {709.0, 709.79, 710, -708.0, -745.2, -1e4, INF, -INF, NaN}},
        {"ln", vmath_ln, library_ln, 1e-300, 1e300,
         {1.0, 1.0 + 1e-15, 1.0 - 1e-16, 0.7071067811865476, 1.4142135623730951, 2.0, 0.5, DBL_MIN, DBL_MAX, 2.718281828459045,
          1e-200, 10.0},
         {0.0, -0.0, -1.0, 4.9e-324, 1e-310, INF, -INF, NaN}},
        {"log10", vmath_log10, library_log10, 1e-300, 1e300,
         {1.0, 10.0, 100.0, 1e-5, 0.1, 1.0 + 1e-15, DBL_MIN, DBL_MAX, 3.0, 1e22},
         {0.0, -5.0, 1e-310, INF, NaN}},
    };
    std::mt19937_64 random(20261216);
    for (const function_row &row : rows) {
        SCOPED_TRACE(row.name);
        // Evenly over the range, over magnitudes (the range's exponents),
        // and near 1 and 0 where cancellation hides.
        std::vector<double> args = row.awkward;
        std::uniform_real_distribution<double> even(row.low, row.high);
        for (int i = 0; i < 200000; i++)
            args.push_back(even(random));
        if (row.low > 0) {
            std::uniform_real_distribution<double> exponent(std::log2(row.low), std::log2(row.high));
            for (int i = 0; i < 200000; i++)
                args.push_back(std::exp2(exponent(random)));
            std::uniform_real_distribution<double> near_one(0.5, 2.0);
            for (int i = 0; i < 100000; i++)
                args.push_back(near_one(random));
        } else {
            std::uniform_real_distribution<double> small(-4, 4);
            for (int i = 0; i < 200000; i++)
                args.push_back(small(random));
        }
        int64_t worst = 0;
        double worst_at = 0;
        size_t left = 0;
        std::vector<double> out(256);
        for (size_t from = 0; from < args.size(); from += 256) {
            const size_t n = std::min<size_t>(256, args.size() - from);
            if (!row.vector(args.data() + from, out.data(), n)) {
                // A block with a lane it leaves: each lane on its own says which.
                for (size_t i = 0; i < n; i++) {
                    double one;
                    if (!row.vector(&args[from + i], &one, 1)) {
                        left++;
                        continue;
                    }
                    out[i] = one;
                }
                for (size_t i = 0; i < n; i++) {
                    double one;
                    if (row.vector(&args[from + i], &one, 1))
                        out[i] = one;
                    else
                        out[i] = row.library(args[from + i]);
                }
            }
            for (size_t i = 0; i < n; i++) {
                const double x = args[from + i], want = row.library(x);
                const int64_t d = ulps(out[i], want);
                if (d > worst) {
                    worst = d;
                    worst_at = x;
                }
            }
        }
        std::printf("%-6s largest difference %lld ulp (at %.17g); %zu of %zu arguments left to the C library\n", row.name,
                    (long long)worst, worst_at, left, args.size());
        EXPECT_LE(worst, 4) << "at " << worst_at;
        // Only the awkward few are left to the C library.
        EXPECT_LT(left, args.size() / 1000);
        for (double x : row.refused) {
            double one;
            EXPECT_FALSE(row.vector(&x, &one, 1)) << x;
        }
    }
}

} // namespace
