// sin, cos and exp of binary64, correctly rounded to nearest for every
// argument: the result is the double nearest the exact value. They assume
// the default floating-point environment (round to nearest, subnormals
// neither flushed nor treated as zero), which the plug-in's entry points
// establish, and use nothing but IEEE double arithmetic and integers: no
// fused multiply-add, no x87, no wider format and no runtime library call,
// so that every platform computes the same bits.
//
// Exact values are never halfway between two doubles (sin, cos and exp of a
// nonzero double are transcendental), so there is no tie to break.
//
// Special values: sin(+-0) is +-0, cos(+-0) and exp(+-0) are 1; sin and cos
// of an infinity are NaN, exp(+inf) is +inf and exp(-inf) is +0; a NaN gives
// a NaN. exp rounds to +inf above about 709.78 and to +0 below about
// -745.13, subnormal results included correctly rounded in between.
//
// How a result is known to be the nearest double:
// - A fast path in double-double (sin and cos below 2^20 in magnitude, exp
//   between -708 and 709.7) ends in a rounding test whose error bound is
//   derived from these sources, not asserted: scripts/check-math-proofs
//   (tools/math-proofs) compiles the coefficients, bounds and tables, bounds
//   each polynomial with Sollya's certified supnorm, every table entry, and
//   each rounded step with Gappa, and fails when a bound in polynomials.h is
//   below what it derives: 2^-68.8 absolute for exp before scaling (stated
//   2^-68.4), 2^-66.7 relative for sin and cos (stated 2^-66.4).
// - What that test leaves (about 1 call in 4,000 for sin and cos, 1 in
//   16,000 for exp) goes to an accurate path in triple-double, measured
//   within 2^-134 of the exact value, which ends in a rounding test at
//   2^-103: right as long as its error stays below 2^-104 (measured, not
//   yet derived by the scripts).
// - What that leaves goes to an exact fallback (exact.h): integer
//   arithmetic with its error counted as it goes, up to 2048 bits, certain
//   unless an exact value lies within 2^-2000 of a midpoint.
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
