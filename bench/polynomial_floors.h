// Plain copies of the plug-in's polynomial kernels, compiled out of line
// with the same floating-point model: the cost of a call plus the arithmetic,
// against which the plug-in's own evaluate is measured.
#ifndef WINDOWFUNCS_BENCH_POLYNOMIAL_FLOORS_H
#define WINDOWFUNCS_BENCH_POLYNOMIAL_FLOORS_H

namespace floors {

struct Cubic {
    double b;
    double c;
};

using Polynomial = double (*)(double x, const Cubic *cubic);

extern Polynomial const volatile kBilinear;
extern Polynomial const volatile kSpline16;
extern Polynomial const volatile kSpline36;
extern Polynomial const volatile kBicubic;

} // namespace floors

#endif
