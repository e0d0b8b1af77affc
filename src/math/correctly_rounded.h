// sin, cos and exp of binary64, correctly rounded to nearest for every
// argument: the result is the double nearest the exact value. They assume
// the default floating-point environment (round to nearest, subnormals
// neither flushed nor treated as zero), which the plug-in's entry points
// establish, and use nothing but IEEE double arithmetic and integers: no
// fused multiply-add, no x87, no wider format and no runtime library call,
// so that every platform computes the same bits.
//
// Exact values are never halfway between two doubles: by the
// Lindemann-Weierstrass theorem e^a, sin a and cos a are transcendental for
// every nonzero algebraic a, and a double is rational, as is every midpoint
// between two doubles. So there is no tie to break, and a precise enough
// approximation always settles the result.
//
// Special values: sin(+-0) is +-0, cos(+-0) and exp(+-0) are 1; sin and cos
// of an infinity are NaN, exp(+inf) is +inf and exp(-inf) is +0; a NaN gives
// a NaN. exp rounds to +inf above about 709.78 and to +0 below about
// -745.13, subnormal results included correctly rounded in between.
//
// How a result is known to be the nearest double: scripts/check-math-proofs
// (tools/math-proofs) compiles the coefficients, bounds and tables of these
// sources, derives each path's error bound from them (Sollya's certified
// supnorm for every polynomial and series, every table entry, Gappa for
// every rounded step, each operation of expansions.h modelled as the code
// computes it) and fails when a bound that the code relies on is below the
// derived one.
// - A fast path in double-double (sin and cos below 2^20 in magnitude, exp
//   between -708 and 709.7) ends in a rounding test on its bound
//   (polynomials.h): derived 2^-68.8 absolute for exp before scaling (stated
//   2^-68.4), 2^-66.7 relative for sin and cos (stated 2^-66.4).
// - What that test leaves (about 1 call in 4,000 for sin and cos, 1 in
//   16,000 for exp) goes to an accurate path in triple-double, derived
//   within 2^-134.3 of exp's exact value and 2^-131.2 of sin's and cos's
//   (2^-125.8 next to a zero of the function), relative; with the rounding
//   of its low part for the rounding test, 2^-105.99, below the 2^-104 that
//   the test relies on (kAccurateRelativeError).
// - What that leaves goes to an exact fallback (exact.h): fixed-point
//   arithmetic on integers, its error counted operation by operation (the
//   counts derived by the same check), at 128 bits and then twice as many
//   until a single double is nearest, up to 2048. The limit is the only way
//   it could be wrong: at 2048 bits its test fails only for an exact value
//   within 2^-2034.8 of itself of a midpoint (exp), or within 2^-2037.7 of
//   one (sin and cos, whose values are at least 2^-61 for x >= 2^-27), and
//   for such an argument, if one exists, it returns the double nearest its
//   2048-bit value, which is wrong only if the exact value lies on the other
//   side of the midpoint. No double is known to come anywhere near that
//   close.
//
// Speed (bench/math_bench, 8192 arguments, medians of alternating rounds,
// on a loaded x86-64 VM): sin and cos on [-8 pi, 8 pi] take 0.8 to 0.9 times
// glibc's time, cos on [0, 2 pi] 1.08 to 1.15, exp on [-200, 0] and [-1, 0]
// 1.05 to 1.16. Outside the fast ranges every call takes the accurate path:
// 400 to 600 ns for sin and cos of large arguments (4.5 to 6 times glibc's,
// whose own time grows there), 130 to 470 ns for exp below -708, where its
// results are subnormal (6 to 14 times glibc's). The exact fallback takes a
// few microseconds.
#ifndef WINDOWFUNCS_MATH_CORRECTLY_ROUNDED_H
#define WINDOWFUNCS_MATH_CORRECTLY_ROUNDED_H

namespace windowfuncs::math {

double Sin(double x);
double Cos(double x);
double Exp(double x);

} // namespace windowfuncs::math

#endif
