// Gaussian of standard deviation p/20 sample spacings, cut at the radius and
// lowered by its own height there so that it meets 0 exactly at the cut.
#include <cmath>

#include "fp_environment.h"
#include "kernel_state.h"
#include "kernels.h"

namespace {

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
    state->edgeValue = std::exp(-4.0 * k);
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
    return std::exp(-(q * q * s.k)) - s.edgeValue;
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
