// Mitchell-Netravali cubic with B and C set from one sharpness value p;
// radius 2.
//
// The order of every operation below is part of the kernel's contract and the
// golden table pins its bits: do not tidy a bracket or precompute a
// coefficient. The state keeps b and c themselves, and evaluate forms each
// coefficient from them on every call, left to right as written; coefficients
// worked out once in create would round differently.
#ifndef WINDOWFUNCS_KERNELS_BICUBIC_H
#define WINDOWFUNCS_KERNELS_BICUBIC_H

#include <cmath>
#include <cstdint>

#include "kernel_state.h"
#include "magnitude.h"

namespace windowfuncs::kernels {

struct Bicubic {
    static BicubicState Create(std::int16_t p) {
        // Up to p = 2 the pair runs along b + 2c = 1 (B-spline at -4,
        // Catmull-Rom at 2); above that b stays 0 and c keeps sharpening.
        const double c = (p + 4.0) / 12.0;
        double b = 1.0 - 2.0 * c;
        if (std::isless(b, 0.0)) {
            b = 0.0;
        }
        return {.head = {.radius = 2}, .b = b, .c = c};
    }

    // Quiet comparisons: a NaN distance raises nothing and gives 0.
    static double Evaluate(double x, const BicubicState &state) {
        const double b = state.b;
        const double c = state.c;
        const double a = Magnitude(x);
        if (std::isless(a, 1.0)) {
            return ((12.0 - 9.0 * b - 6.0 * c) * a * a * a + ((12.0 * b - 18.0) + 6.0 * c) * a * a +
                    (6.0 - 2.0 * b)) /
                   6.0;
        }
        if (std::isless(a, 2.0)) {
            return ((-b - 6.0 * c) * a * a * a + (6.0 * b + 30.0 * c) * a * a +
                    (-12.0 * b - 48.0 * c) * a + (8.0 * b + 24.0 * c)) /
                   6.0;
        }
        return 0.0;
    }
};

} // namespace windowfuncs::kernels

#endif
