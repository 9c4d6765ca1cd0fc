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
    bool (*vector)(const double *, double *, double *, size_t);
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
        std::vector<double> out(256), refused(256);
        for (size_t from = 0; from < args.size(); from += 256) {
            const size_t n = std::min<size_t>(256, args.size() - from);
            const bool whole = row.vector(args.data() + from, out.data(), refused.data(), n);
            for (size_t i = 0; i < n; i++) {
                const double x = args[from + i];
                // A lane gives what it gives alone, whatever its neighbours.
                double one, alone_refused;
                const bool taken = row.vector(&x, &one, &alone_refused, 1);
                ASSERT_EQ(taken, refused[i] == 0) << x;
                ASSERT_TRUE(taken || !whole) << x;
                if (!taken) {
                    left++;
                    continue;
                }
                ASSERT_EQ(ulps(out[i], one), 0) << "a block and a lane differ at " << x;
                const int64_t d = ulps(out[i], row.library(x));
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
            double one, refused_one;
            EXPECT_FALSE(row.vector(&x, &one, &refused_one, 1)) << x;
        }
    }
}

// pow over pairs: the bases and powers a formula meets (small bases, any
// power; any base, a power that keeps the result within e^+-700), the
// awkward pairs, and the pairs left to the C library.
TEST(vector_builtins, pow_stays_within_four_units_in_the_last_place_of_the_c_library)
{
    std::vector<double> x = {2, 2, 1, 1, 10, 0.5, 1e300, 1e-300, DBL_MIN, DBL_MAX, 3, 1.0000001, 0.9999999, 7, 2};
    std::vector<double> y = {0.5, -0.5, 1e200, -1e200, 0, -0.0, 0.2, -0.2, 0.01, 0.05, 40, 1e9, 1e9, -1, 92.0};
    std::mt19937_64 random(20261217);
    std::uniform_real_distribution<double> small_base(0, 10), small_power(-4, 4), base_exponent(-996, 996),
        size(-700, 700), integer(-30, 30);
    for (int i = 0; i < 200000; i++) {
        x.push_back(small_base(random));
        y.push_back(small_power(random));
    }
    for (int i = 0; i < 200000; i++) {
        const double b = std::exp2(base_exponent(random));
        x.push_back(b);
        y.push_back(size(random) / std::log(b));
    }
    for (int i = 0; i < 100000; i++) {   // whole powers of bases near 1
        x.push_back(0.5 + small_base(random) / 6.6);
        y.push_back(std::round(integer(random)));
    }
    int64_t worst = 0;
    double worst_x = 0, worst_y = 0;
    size_t left = 0;
    std::vector<double> out(256), refused(256);
    for (size_t from = 0; from < x.size(); from += 256) {
        const size_t n = std::min<size_t>(256, x.size() - from);
        const bool whole = vmath_pow(x.data() + from, y.data() + from, out.data(), refused.data(), n);
        for (size_t i = 0; i < n; i++) {
            const size_t k = from + i;
            double one, alone_refused;
            const bool taken = vmath_pow(&x[k], &y[k], &one, &alone_refused, 1);
            ASSERT_EQ(taken, refused[i] == 0) << x[k] << " ^ " << y[k];
            ASSERT_TRUE(taken || !whole) << x[k] << " ^ " << y[k];
            if (!taken) {
                left++;
                continue;
            }
            ASSERT_EQ(ulps(out[i], one), 0) << "a block and a lane differ at " << x[k] << " ^ " << y[k];
            const int64_t d = ulps(one, std::pow(x[k], y[k]));
            if (d > worst)
                worst = d, worst_x = x[k], worst_y = y[k];
        }
    }
    std::printf("pow    largest difference %lld ulp (at %.17g ^ %.17g); %zu of %zu pairs left to the C library\n",
                (long long)worst, worst_x, worst_y, left, x.size());
    EXPECT_LE(worst, 4) << "at " << worst_x << " ^ " << worst_y;
    EXPECT_LT(left, x.size() / 100);
    const std::pair<double, double> refused_pairs[] = {{0, 2}, {-0.0, 1}, {-2, 3}, {-8, 1.0 / 3}, {1e-310, 1}, {INF, 1},
                                                 {2, INF}, {2, -INF}, {NaN, 0}, {1, NaN}, {2, 1100}, {1e300, -1.1}, {0.5, -1020},
                                                 {0.5, 1e300}};
    for (const auto &[b, p] : refused_pairs) {
        double one, refused_one;
        EXPECT_FALSE(vmath_pow(&b, &p, &one, &refused_one, 1)) << b << " ^ " << p;
    }
}

// pow with a power the same for every item and a whole number of halves
// (0.5 to 4: square roots and products): every power over bases across
// the range it takes and around it, within 4 ulp, the rest left to the C
// library; other powers are refused whole.
TEST(vector_builtins, pow_by_halves_stays_within_four_units_in_the_last_place_of_the_c_library)
{
    std::mt19937_64 random(20261218);
    std::uniform_real_distribution<double> exponent(-230, 230), small(0, 4);
    std::vector<double> x = {1, 2, 0.25, 0x1p-200, 0x1p200, 0x1.0000000000001p-200, 0x1.fffffffffffffp199, 0, -0.0, -1,
                             1e-310, NaN, INF, -INF, 0x1p201, 0x1p-201};
    for (int i = 0; i < 100000; i++)
        x.push_back(std::exp2(exponent(random)));
    for (int i = 0; i < 100000; i++)
        x.push_back(small(random));
    std::vector<double> out(x.size()), refused(x.size());
    for (int k = 1; k <= 8; k++) {
        const double power = k / 2.0;
        SCOPED_TRACE(power);
        ASSERT_TRUE(vmath_pow_halves_takes(power));
        vmath_pow_halves(x.data(), power, out.data(), refused.data(), x.size());
        int64_t worst = 0;
        double worst_x = 0;
        size_t left = 0;
        for (size_t i = 0; i < x.size(); i++) {
            const bool in_range = x[i] >= 0x1p-200 && x[i] <= 0x1p200;
            ASSERT_EQ(refused[i] == 0, in_range) << x[i];
            if (!in_range) {
                left++;
                continue;
            }
            const int64_t d = ulps(out[i], std::pow(x[i], power));
            if (d > worst)
                worst = d, worst_x = x[i];
        }
        std::printf("pow ^%-4g largest difference %lld ulp (at %.17g); %zu of %zu bases left to the C library\n", power,
                    (long long)worst, worst_x, left, x.size());
        EXPECT_LE(worst, 4) << "at " << worst_x;
    }
    for (double power : {0.0, -0.5, 0.25, 4.5, 1.0 / 3, NaN, INF}) {
        EXPECT_FALSE(vmath_pow_halves_takes(power)) << power;
        double one, refused_one, base = 2;
        EXPECT_FALSE(vmath_pow_halves(&base, power, &one, &refused_one, 1)) << power;
        EXPECT_EQ(refused_one, 1) << power;
    }
}

} // namespace
