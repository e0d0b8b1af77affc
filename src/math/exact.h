// The exact fallback of sin, cos and exp (exact.cpp): slow but certain,
// taken where the accurate path's rounding test cannot decide.
#ifndef WINDOWFUNCS_MATH_EXACT_H
#define WINDOWFUNCS_MATH_EXACT_H

namespace windowfuncs::math::detail {

// The double nearest sin x and cos x, for finite x with |x| >= 2^-27, and
// nearest exp x for -746 < x <= 710 (+inf where it overflows, subnormal
// results and 0 where it underflows): correct for every such x whose exact
// value lies farther than 2^-2000 of itself from a midpoint between two
// doubles (no double is known to come anywhere near that close).
double ExactSinValue(double x);
double ExactCosValue(double x);
double ExactExpValue(double x);

} // namespace windowfuncs::math::detail

#endif
