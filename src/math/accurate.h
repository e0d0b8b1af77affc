// What the accurate paths compute with besides the tables: their series,
// where the Horner steps change precision (Polynomial in expansions.h), and
// the size of sin and cos's exact reduction. tools/math-proofs reads them
// from here, so that the bound it derives is for what the code computes.
#ifndef WINDOWFUNCS_MATH_ACCURATE_H
#define WINDOWFUNCS_MATH_ACCURATE_H

#include "expansions.h"
#include "tables.h"

namespace windowfuncs::math::accurate {

// exp(r) to r^12 (the rest is below 2^-156 for |r| <= ln 2 / 512), each
// term carried to well below that: the terms from r^3 (2^-31 of the sum) on
// in double-double, from r^8 (2^-91) on in double.
inline constexpr int kExpTerms = 13;
inline constexpr int kExpFirstDoubleDouble = 3;
inline constexpr int kExpFirstDouble = 8;
inline constexpr const TripleDouble *kExp = tables::kInverseFactorial;

// sin r / r and cos r as series in z = r^2 to z^6 (sin r to r^13, cos r to
// r^12): the terms left out are below 2^-139 for |r| <= pi / 512. Each term
// is carried to well below that: from z^2 (at most 2^-34 of the sum) on in
// double-double, from z^5 (2^-95) on in double.
inline constexpr int kSinCosTerms = 7;
inline constexpr int kSinCosFirstDoubleDouble = 2;
inline constexpr int kSinCosFirstDouble = 5;
inline constexpr const TripleDouble *kFactorial = tables::kInverseFactorial;
inline constexpr TripleDouble kSin[kSinCosTerms] = {
    kFactorial[1], Negate(kFactorial[3]),  kFactorial[5], Negate(kFactorial[7]),
    kFactorial[9], Negate(kFactorial[11]), kFactorial[13]};
inline constexpr TripleDouble kCos[kSinCosTerms] = {
    kFactorial[0], Negate(kFactorial[2]),  kFactorial[4], Negate(kFactorial[6]),
    kFactorial[8], Negate(kFactorial[10]), kFactorial[12]};

// sin and cos's exact reduction (ReduceExactly in sin_cos.cpp) multiplies
// the 53-bit significand of x = m 2^e by kReductionWords 32-bit words of
// N/pi, N = kSinCosSteps, from the weight N 2^-e down: the bits above add
// whole turns (multiples of 2N steps), the ones below less than
// 2^(62 - 32 kReductionWords) steps. The product's kReductionFractionBits
// lowest bits are the fraction of a step.
inline constexpr int kReductionWords = 9;
inline constexpr int kReductionFractionBits = 279;

} // namespace windowfuncs::math::accurate

#endif
