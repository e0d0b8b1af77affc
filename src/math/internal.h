// The two paths of the correctly rounded functions, one at a time, for the
// tests and benchmarks that measure them separately.
#ifndef WINDOWFUNCS_MATH_INTERNAL_H
#define WINDOWFUNCS_MATH_INTERNAL_H

#include "expansions.h"

namespace windowfuncs::math::detail {

// The fast path's approximation of f(x) before its rounding test: the exact
// value lies within `bound` of value.hi + value.lo. `taken` is false where
// the function has no fast path (the rest is then unset), `decided` whether
// the rounding test settles the result, which is then value.hi.
struct FastApproximation {
    bool taken = false;
    bool decided = false;
    DoubleDouble value = {0.0, 0.0};
    double bound = 0.0;
};

FastApproximation FastSin(double x);
FastApproximation FastCos(double x);
FastApproximation FastExp(double x);

// The accurate path's value before rounding: for sin and cos of x, and for
// exp of x divided by 2^exponent. For finite x with |x| >= 2^-27 (sin and
// cos) or -746 < x <= 710 (exp).
struct AccurateApproximation {
    TripleDouble value;
    int exponent = 0;
};

AccurateApproximation AccurateSinValue(double x);
AccurateApproximation AccurateCosValue(double x);
AccurateApproximation AccurateExpValue(double x);

// sin, cos and exp by the accurate path alone, for every argument.
double AccurateSin(double x);
double AccurateCos(double x);
double AccurateExp(double x);

// sin, cos and exp by the exact fallback alone, for every argument.
double ExactSin(double x);
double ExactCos(double x);
double ExactExp(double x);

} // namespace windowfuncs::math::detail

#endif
