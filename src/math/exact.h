// The exact fallback of sin, cos and exp (exact.cpp): slow but certain,
// taken where the accurate path's rounding test cannot decide.
#ifndef WINDOWFUNCS_MATH_EXACT_H
#define WINDOWFUNCS_MATH_EXACT_H

#include <cstdint>

namespace windowfuncs::math::detail {

// The bounds on the fallback's error, in units of its last word, that its
// rounding test uses: for exp, from a series of `terms` terms and x = k ln 2
// + r, kExpErrorPerTerm terms + kExpErrorPerStep |k| + kExpErrorFixed; for
// sin and cos kSinCosErrorPerTerm terms + kSinCosErrorFixed.
// tools/math-proofs/exact.sollya derives bounds from the fallback's
// operations, as exact.cpp counts them, and fails where these are smaller.
inline constexpr std::uint32_t kExpErrorPerTerm = 4;
inline constexpr std::uint32_t kExpErrorPerStep = 2;
inline constexpr std::uint32_t kExpErrorFixed = 8;
inline constexpr std::uint32_t kSinCosErrorPerTerm = 4;
inline constexpr std::uint32_t kSinCosErrorFixed = 16;

// The fallback's 1/ln 2, the double nearest it, to find k.
inline constexpr double kExactInverseLn2 = 0x1.71547652b82fep0;

// The double nearest sin x and cos x, for finite x with |x| >= 2^-27, and
// nearest exp x for -746 < x <= 710 (+inf where it overflows, subnormal
// results and 0 where it underflows): certain for every such x whose exact
// value lies farther than 2^-2034 of itself (exp) or 2^-2037 (sin and cos)
// from a midpoint between two doubles, which no double is known to come
// anywhere near; for one that did, the double nearest its 2048-bit
// approximation (correctly_rounded.h).
double ExactSinValue(double x);
double ExactCosValue(double x);
double ExactExpValue(double x);

} // namespace windowfuncs::math::detail

#endif
