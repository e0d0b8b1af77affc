// The fast paths' polynomials, and the error bounds that the rounding tests
// of every path use. tools/math-proofs reads them from here (through the
// compiler, so what it checks is what the code computes with) and fails when
// a bound below is smaller than the one it derives. One coefficient to a
// line.
#ifndef WINDOWFUNCS_MATH_POLYNOMIALS_H
#define WINDOWFUNCS_MATH_POLYNOMIALS_H

namespace windowfuncs::math::polynomials {

// exp's fast path serves kExpFastLow < x < kExpFastHigh: every result there
// is a normal number, so that rounding y 2^e is rounding y and scaling, and
// the step count k stays below 2^18.
inline constexpr double kExpFastLow = -708.0;
inline constexpr double kExpFastHigh = 709.7;

// exp(r) - 1 - r = r^2 (c0 + c1 r + c2 r^2 + c3 r^3) for |r| <= ln 2 / 512 and
// a little more, to 2^-71.6: minimax coefficients in double, by Sollya's
// fpminimax (tools/math-proofs/exp.sollya prints how far they are off).
inline constexpr double kExpFastTail[4] = {
    0x1.fffffffffffdcp-2,
    0x1.5555555555544p-3,
    0x1.5555573b77779p-5,
    0x1.111112692f6d6p-7,
};

// The bound on |exp(x) 2^-e - (y.hi + y.lo)| of the fast path, for its
// result y before scaling by 2^e (between 0.998 and 2.003), with room for the
// rounding test's own rounding.
inline constexpr double kExpFastError = 0x1.8p-69; // 2^-68.4; derived: 2^-68.8

// What the fast path's rounding test scales y.lo by (RoundsToHeadScaled): at
// least (1 + 2^-53) / (1 - 2^54 kExpFastError).
inline constexpr double kExpFastRoundingFactor = 1.0 + 0x1p-14;

// sin r - r = r^3 (c0 + c1 r^2 + c2 r^4): Taylor's coefficients, rounded.
inline constexpr double kSinFastTail[3] = {
    -1.0 / 6.0,
    1.0 / 120.0,
    -1.0 / 5040.0,
};

// cos r - 1 + r^2/2 = r^4 (c0 + c1 r^2): Taylor's coefficients, rounded.
inline constexpr double kCosFastTail[2] = {
    1.0 / 24.0,
    -1.0 / 720.0,
};

// The bound on the relative error of sin and cos's fast path, with room for
// the rounding test's own rounding.
inline constexpr double kSinCosFastRelativeError = 0x1.8p-67; // 2^-66.4; derived: 2^-66.7

// What the fast path's rounding test scales y.lo by (RoundsToHeadScaled): at
// least (1 + 2^-53) / (1 - 2^54 kSinCosFastRelativeError).
inline constexpr double kSinCosFastRoundingFactor = 1.0 + 0x1p-12;

// exp's accurate path serves kExpZeroBelow < x <= kExpOverflowAbove: beyond
// these exp(x) rounds to +0 and to +inf (exp(-746) < 2^-1076, exp(710) >
// 2^1024).
inline constexpr double kExpZeroBelow = -746.0;
inline constexpr double kExpOverflowAbove = 710.0;

// The bound on |f(x) - (top.hi + top.lo)| / |top.hi| that the accurate
// paths' rounding test relies on (RoundTripleDouble), for their result top,
// f(x) the exact value (of exp(x) before scaling by 2^e). Derived: 2^-105.99,
// the rounding of y.mid + y.lo into top.lo (2^-106) and the triple-double
// y's own error: 2^-134.3 for exp, 2^-131.2 for sin and cos (2^-125.8 next
// to a zero of the function).
inline constexpr double kAccurateRelativeError = 0x1p-104;

// The same for exp's subnormal results, in units of 2^-1074: the bound on
// |exp(x) 2^1074 + 2^52 - (sum.hi + sum.lo)|. Derived: 2^-52.9.
inline constexpr double kExpSubnormalError = 0x1p-51;

// What the accurate paths' rounding test scales its low part by
// (RoundsToHeadScaled): at least (1 + 2^-53) / (1 - 2^54
// kAccurateRelativeError), and (1 + 2^-53) / (1 - 2 kExpSubnormalError)
// for exp's subnormal results.
inline constexpr double kAccurateRoundingFactor = 1.0 + 0x1p-49;

} // namespace windowfuncs::math::polynomials

#endif
