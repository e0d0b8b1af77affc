// Windowed sinc: sin(pi a)/(pi a) under a window spanning the radius n.
//
// The order of every operation below is part of the kernel's contract and the
// golden table pins its bits: do not tidy a bracket, merge a division or
// factor out a term.
#include <cmath>

#include "correctly_rounded.h"
#include "fp_environment.h"
#include "kernel_state.h"
#include "kernels.h"

namespace {

using windowfuncs::math::Cos;
using windowfuncs::math::Sin;

// Below this the sinc is 1 to the last bit: 2^-52, the spacing of doubles
// just above 1.
constexpr double kSincEpsilon = 0x1p-52;

// The comparisons are quiet (isless), so that a NaN distance raises nothing;
// it is neither below the threshold nor below n, and gives 0.
double LanczosValue(double x, const KernelState *state) {
    const double a = windowfuncs::Magnitude(x);
    if (std::isless(a, kSincEpsilon)) {
        return 1.0;
    }
    const double n = state->radius;
    if (!std::isless(a, n)) {
        return 0.0; // also a NaN distance, and every a when n <= 0
    }
    const double u = kPi * a;
    return Sin(u) * Sin(u / n) / (kPi * kPi * a * a / n);
}

double BlackmanSincValue(double x, const KernelState *state) {
    const double a = windowfuncs::Magnitude(x);
    if (std::isless(a, kSincEpsilon)) {
        return 1.0;
    }
    const double n = state->radius;
    if (!std::isless(a, n)) {
        return 0.0;
    }
    const double t = kPi * a;
    // 0.42 - 0.5 + 0.08 = 0: the window closes at a = n.
    const double w = (0.5 * Cos(t / n) + 0.42) + 0.08 * Cos(2.0 * t / n);
    return (Sin(t) / t) * w;
}

} // namespace

extern "C" {

KernelState *WINDOWFUNCS_CALL CreateLanczos(std::int16_t p) {
    return windowfuncs::InDefaultFpEnvironment<windowfuncs::CreateRadiusState>(p);
}

double WINDOWFUNCS_CALL EvaluateLanczos(double x, const KernelState *state) {
    return windowfuncs::InDefaultFpEnvironment<LanczosValue>(x, state);
}

KernelState *WINDOWFUNCS_CALL CreateBlackmanSinc(std::int16_t p) {
    return windowfuncs::InDefaultFpEnvironment<windowfuncs::CreateRadiusState>(p);
}

double WINDOWFUNCS_CALL EvaluateBlackmanSinc(double x, const KernelState *state) {
    return windowfuncs::InDefaultFpEnvironment<BlackmanSincValue>(x, state);
}

} // extern "C"
