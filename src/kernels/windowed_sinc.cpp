// Windowed sinc: sin(pi a)/(pi a) under a window spanning the radius n.
#include <cmath>

#include "kernel_state.h"
#include "kernels.h"

namespace {

// Below this the sinc is 1 to the last bit: 2^-52, the spacing of doubles
// just above 1.
constexpr double kSincEpsilon = 0x1p-52;

} // namespace

extern "C" {

KernelState *WINDOWFUNCS_CALL CreateLanczos(std::int16_t p) {
    return windowfuncs::CreateRadiusState(p);
}

double WINDOWFUNCS_CALL EvaluateLanczos(double x, const KernelState *state) {
    const double a = std::fabs(x);
    if (a < kSincEpsilon) {
        return 1.0;
    }
    const double n = state->radius;
    if (!(a < n)) {
        return 0.0; // also a NaN distance, and every a when n <= 0
    }
    const double u = kPi * a;
    return std::sin(u) * std::sin(u / n) / (kPi * kPi * a * a / n);
}

KernelState *WINDOWFUNCS_CALL CreateBlackmanSinc(std::int16_t p) {
    return windowfuncs::CreateRadiusState(p);
}

double WINDOWFUNCS_CALL EvaluateBlackmanSinc(double x, const KernelState *state) {
    const double a = std::fabs(x);
    if (a < kSincEpsilon) {
        return 1.0;
    }
    const double n = state->radius;
    if (!(a < n)) {
        return 0.0;
    }
    const double t = kPi * a;
    // 0.42 - 0.5 + 0.08 = 0: the window closes at a = n.
    const double w = (0.5 * std::cos(t / n) + 0.42) + 0.08 * std::cos(2.0 * t / n);
    return (std::sin(t) / t) * w;
}

} // extern "C"
