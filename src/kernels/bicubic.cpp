// Mitchell-Netravali cubic with B and C set from one sharpness value.
//
// The order of every operation below is part of the kernel's contract and the
// golden table pins its bits: do not tidy a bracket or precompute a
// coefficient. The state keeps b and c themselves, and evaluate forms each
// coefficient from them on every call, left to right as written; coefficients
// worked out once in create would round differently.
#include <cmath>

#include "fp_environment.h"
#include "kernel_state.h"
#include "kernels.h"

namespace {

KernelState *NewBicubicState(std::int16_t p) {
    auto *state = windowfuncs::AllocateState<BicubicState>();
    if (state == nullptr) {
        return nullptr;
    }
    // Up to p = 2 the pair runs along b + 2c = 1 (B-spline at -4,
    // Catmull-Rom at 2); above that b stays 0 and c keeps sharpening.
    const double c = (p + 4.0) / 12.0;
    double b = 1.0 - 2.0 * c;
    if (std::isless(b, 0.0)) {
        b = 0.0;
    }
    state->head.radius = 2;
    state->b = b;
    state->c = c;
    return &state->head;
}

// Quiet comparisons: a NaN distance raises nothing and gives 0.
double BicubicValue(double x, const KernelState *state) {
    const auto &s = windowfuncs::StateAs<BicubicState>(state);
    const double b = s.b;
    const double c = s.c;
    const double a = windowfuncs::Magnitude(x);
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

} // namespace

extern "C" {

KernelState *WINDOWFUNCS_CALL CreateBicubic(std::int16_t p) {
    return windowfuncs::InDefaultFpEnvironment<NewBicubicState>(p);
}

double WINDOWFUNCS_CALL EvaluateBicubic(double x, const KernelState *state) {
    return windowfuncs::InDefaultFpEnvironment<BicubicValue>(x, state);
}

} // extern "C"
