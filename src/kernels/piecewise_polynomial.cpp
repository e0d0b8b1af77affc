// Fixed piecewise polynomials in |x|, each evaluated in Horner order. A
// distance on a piece boundary takes the outer piece, whose c = 0 gives an
// exact zero, so the pieces meet at 0 from both sides.
//
// The order of every operation below is part of the kernel's contract and the
// golden table pins its bits: do not tidy a bracket, turn c * (1/3) into c / 3
// or fold the constants.
#include <cmath>

#include "fp_environment.h"
#include "kernel_state.h"
#include "kernels.h"

namespace {

// Quiet comparisons (isless, isgreater): a NaN distance raises nothing.
double BilinearValue(double x, const KernelState *) {
    const double a = windowfuncs::Magnitude(x);
    if (std::isgreater(a, 1.0)) {
        return 0.0;
    }
    return 1.0 - a; // a NaN distance stays NaN
}

double Spline16Value(double x, const KernelState *) {
    const double a = windowfuncs::Magnitude(x);
    if (std::isless(a, 1.0)) {
        return ((a - 9.0 / 5.0) * a - 1.0 / 5.0) * a + 1.0;
    }
    if (std::isless(a, 2.0)) {
        const double c = a - 1.0;
        return ((4.0 / 5.0 - c * (1.0 / 3.0)) * c - 7.0 / 15.0) * c;
    }
    return 0.0;
}

double Spline36Value(double x, const KernelState *) {
    const double a = windowfuncs::Magnitude(x);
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

} // namespace

extern "C" {

KernelState *WINDOWFUNCS_CALL CreateBilinear(std::int16_t) {
    return windowfuncs::InDefaultFpEnvironment<windowfuncs::CreateRadiusState>(1);
}

double WINDOWFUNCS_CALL EvaluateBilinear(double x, const KernelState *state) {
    return windowfuncs::InDefaultFpEnvironment<BilinearValue>(x, state);
}

KernelState *WINDOWFUNCS_CALL CreateSpline16(std::int16_t) {
    return windowfuncs::InDefaultFpEnvironment<windowfuncs::CreateRadiusState>(2);
}

double WINDOWFUNCS_CALL EvaluateSpline16(double x, const KernelState *state) {
    return windowfuncs::InDefaultFpEnvironment<Spline16Value>(x, state);
}

KernelState *WINDOWFUNCS_CALL CreateSpline36(std::int16_t) {
    return windowfuncs::InDefaultFpEnvironment<windowfuncs::CreateRadiusState>(3);
}

double WINDOWFUNCS_CALL EvaluateSpline36(double x, const KernelState *state) {
    return windowfuncs::InDefaultFpEnvironment<Spline36Value>(x, state);
}

} // extern "C"
