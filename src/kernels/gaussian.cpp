// Gaussian of standard deviation p/20 sample spacings, cut at the radius and
// lowered by its own height there so that it meets 0 exactly at the cut.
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
#include <cmath>

#include "correctly_rounded.h"
#include "fp_environment.h"
#include "kernel_state.h"
#include "kernels.h"

namespace {

using windowfuncs::math::Exp;

KernelState *NewGaussianState(std::int16_t p) {
    auto *state = windowfuncs::AllocateState<GaussianState>();
    if (state == nullptr) {
        return nullptr;
    }
    std::int32_t r = (p + 5) / 6; // truncates toward zero
    if (r < 1) {
        r = 1;
    }
    const std::int32_t p32 = p;
    const double k = static_cast<double>(r * r) / (static_cast<double>(p32 * p32) * 0.02);
    state->head.radius = r;
    state->k = k;
    state->edgeValue = Exp(-4.0 * k);
    return &state->head;
}

// A quiet comparison: a NaN distance raises nothing and gives 0.
double GaussianValue(double x, const KernelState *state) {
    const auto &s = windowfuncs::StateAs<GaussianState>(state);
    const double a = windowfuncs::Magnitude(x);
    const double r = s.head.radius;
    if (!std::isless(a, r)) {
        return 0.0;
    }
    const double q = 2.0 * a / r;
    return Exp(-(q * q * s.k)) - s.edgeValue;
}

} // namespace

extern "C" {

KernelState *WINDOWFUNCS_CALL CreateGaussian(std::int16_t p) {
    return windowfuncs::InDefaultFpEnvironment<NewGaussianState>(p);
}

double WINDOWFUNCS_CALL EvaluateGaussian(double x, const KernelState *state) {
    return windowfuncs::InDefaultFpEnvironment<GaussianValue>(x, state);
}

} // extern "C"
