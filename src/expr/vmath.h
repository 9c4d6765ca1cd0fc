// Vector forms of the transcendental built-ins for the block evaluator, two
// doubles at a time through SLEEF's SSE2 forms without fused multiply-adds
// (the forms with them give other bits). They are pinned: nothing is
// chosen by the processor found at run time, and this file is built for
// the x86-64 baseline with no contraction, so every machine gives the same
// bits (the render farm joins pieces drawn on different machines). Each
// result is within 2 units in the last place of the C library's over the
// test's table, which allows 4 (SLEEF bounds sin, cos and ln by 3.5 units
// of the exact value, exp, log10 and pow by 1).
//
// Each computes out[i] = f(in[i]) (in and out may be the same array) and
// sets refused[i] to 1 where the lane lies outside the range it handles
// (huge or non-finite arguments, results that would overflow or leave the
// normal range, arguments outside the domain), 0 elsewhere; it returns
// false when any lane is refused. The caller works those lanes out with
// the C library, as a single evaluation would, errors included. A lane's
// result depends on its own arguments alone, never on its neighbours.
#pragma once

#include <cstddef>

bool vmath_sin(const double *in, double *out, double *refused, size_t n);
bool vmath_cos(const double *in, double *out, double *refused, size_t n);
bool vmath_exp(const double *in, double *out, double *refused, size_t n);
bool vmath_ln(const double *in, double *out, double *refused, size_t n);
bool vmath_log10(const double *in, double *out, double *refused, size_t n);
// out[i] = pow(base[i], power[i]); any of the three may be the same array.
bool vmath_pow(const double *base, const double *power, double *out, double *refused, size_t n);
// out[i] = pow(base[i], power) for a power of 0.5, 1, 1.5 ... 4 (any other
// power: every lane refused).
bool vmath_pow_halves(const double *base, double power, double *out, double *refused, size_t n);
bool vmath_pow_halves_takes(double power);
