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
// Speed: sin and cos take a fast path below 2^20 in magnitude, exp between
// -708 and 709.7 (where its results are normal numbers); outside those
// ranges every call takes the slower accurate path, correct all the same.
#ifndef WINDOWFUNCS_MATH_CORRECTLY_ROUNDED_H
#define WINDOWFUNCS_MATH_CORRECTLY_ROUNDED_H

namespace windowfuncs::math {

double Sin(double x);
double Cos(double x);
double Exp(double x);

} // namespace windowfuncs::math

#endif
