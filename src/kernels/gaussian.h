// Gaussian of standard deviation p/20 sample spacings, cut at the radius and
// lowered by its own height there so that it meets 0 exactly at the cut.
// Maths supplies exp (plugin_maths.h says what it is).
//
// Where p/20 comes from: k = r^2 / (p^2 * 0.02) = 50 r^2 / p^2, so the
// exponent (2a/r)^2 * k = 4a^2/r^2 * 50 r^2/p^2 = 200 a^2/p^2. A Gaussian is
// exp(-a^2 / (2 sigma^2)); 1 / (2 sigma^2) = 200 / p^2 gives sigma^2 = p^2/400,
// sigma = p/20. The radius (p + 5) / 6 is at least 10/3 sigma (exactly that
// when p is a multiple of 6), and the edge height is exp(-4k) =
// exp(-200 r^2/p^2).
//
// The order of every operation below is part of the kernel's contract and the
// golden table pins its bits: do not tidy a bracket, fold 2a/r into a constant
// or replace the formula by the simplified exponent above.
#ifndef WINDOWFUNCS_KERNELS_GAUSSIAN_H
#define WINDOWFUNCS_KERNELS_GAUSSIAN_H

#include <cmath>
#include <cstdint>

#include "kernel_state.h"
#include "magnitude.h"

namespace windowfuncs::kernels {

template <typename Maths>
struct Gaussian {
    static GaussianState Create(std::int16_t p) {
        std::int32_t r = (p + 5) / 6; // truncates toward zero
        if (r < 1) {
            r = 1;
        }
        const std::int32_t p32 = p;
        const double k = static_cast<double>(r * r) / (static_cast<double>(p32 * p32) * 0.02);
        return {.head = {.radius = r}, .k = k, .edgeValue = Maths::Exp(-4.0 * k)};
    }

    // A quiet comparison: a NaN distance raises nothing and gives 0.
    static double Evaluate(double x, const GaussianState &state) {
        const double a = Magnitude(x);
        const double r = state.head.radius;
        if (!std::isless(a, r)) {
            return 0.0;
        }
        const double q = 2.0 * a / r;
        return Maths::Exp(-(q * q * state.k)) - state.edgeValue;
    }
};

} // namespace windowfuncs::kernels

#endif
