// Gaussian of standard deviation p/20 sample spacings, cut at the radius and
// lowered by its own height there so that it meets 0 exactly at the cut.
#include <cmath>

#include "kernel_state.h"
#include "kernels.h"

extern "C" {

KernelState *WINDOWFUNCS_CALL CreateGaussian(std::int16_t p) {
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

double WINDOWFUNCS_CALL EvaluateGaussian(double x, const KernelState *state) {
    const auto &s = windowfuncs::StateAs<GaussianState>(state);
    const double a = std::fabs(x);
    const double r = s.head.radius;
    if (!(a < r)) {
        return 0.0;
    }
    const double q = 2.0 * a / r;
    return std::exp(-(q * q * s.k)) - s.edgeValue;
}

} // extern "C"
