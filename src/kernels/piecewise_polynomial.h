// Fixed piecewise polynomials in |x|, each evaluated in Horner order, with a
// fixed radius and no parameter. A distance on a piece boundary takes the
// outer piece, whose c = 0 gives an exact zero, so the pieces meet at 0 from
// both sides.
//
// The order of every operation below is part of the kernel's contract and the
// golden table pins its bits: do not tidy a bracket, turn c * (1/3) into c / 3
// or fold the constants.
#ifndef WINDOWFUNCS_KERNELS_PIECEWISE_POLYNOMIAL_H
#define WINDOWFUNCS_KERNELS_PIECEWISE_POLYNOMIAL_H

#include <cmath>
#include <cstdint>

#include "kernel_state.h"
#include "magnitude.h"

namespace windowfuncs::kernels {

// Quiet comparisons (isless, isgreater): a NaN distance raises nothing.
struct Bilinear {
    static RadiusState Create(std::int16_t) { return {.radius = 1}; }

    static double Evaluate(double x, const RadiusState &) {
        const double a = Magnitude(x);
        if (std::isgreater(a, 1.0)) {
            return 0.0;
        }
        return 1.0 - a; // a NaN distance stays NaN
    }
};

struct Spline16 {
    static RadiusState Create(std::int16_t) { return {.radius = 2}; }

    static double Evaluate(double x, const RadiusState &) {
        const double a = Magnitude(x);
        if (std::isless(a, 1.0)) {
            return ((a - 9.0 / 5.0) * a - 1.0 / 5.0) * a + 1.0;
        }
        if (std::isless(a, 2.0)) {
            const double c = a - 1.0;
            return ((4.0 / 5.0 - c * (1.0 / 3.0)) * c - 7.0 / 15.0) * c;
        }
        return 0.0;
    }
};

struct Spline36 {
    static RadiusState Create(std::int16_t) { return {.radius = 3}; }

    static double Evaluate(double x, const RadiusState &) {
        const double a = Magnitude(x);
        if (std::isless(a, 1.0)) {
            return ((13.0 / 11.0 * a - 453.0 / 209.0) * a - 3.0 / 209.0) * a + 1.0;
        }
        if (std::isless(a, 2.0)) {
            const double c = a - 1.0;
            return ((270.0 / 209.0 - 6.0 / 11.0 * c) * c - 156.0 / 209.0) * c;
        }
        if (std::isless(a, 3.0)) {
            const double c = a - 2.0;
            return ((1.0 / 11.0 * c - 45.0 / 209.0) * c + 26.0 / 209.0) * c;
        }
        return 0.0;
    }
};

} // namespace windowfuncs::kernels

#endif
