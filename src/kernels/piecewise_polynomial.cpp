/*
 * Gives three fixed-radius polynomial kernels C linkage, each as a pair of one-line functions that
 * instantiate the shared Create and Evaluate templates with the kernel's type.
 */
#include "piecewise_polynomial.h"

#include "kernels.h"

using windowfuncs::kernels::Bilinear;
using windowfuncs::kernels::Create;
using windowfuncs::kernels::Evaluate;
using windowfuncs::kernels::Spline16;
using windowfuncs::kernels::Spline36;

extern "C" {

// Bilinear::Create ignores p and fixes the radius at 1; the splines likewise fix 2 and 3.
KernelState *WINDOWFUNCS_CALL CreateBilinear(std::int16_t p) {
    return Create<Bilinear>(p);
}

double WINDOWFUNCS_CALL EvaluateBilinear(double x, const KernelState *state) {
    return Evaluate<Bilinear>(x, state);
}

KernelState *WINDOWFUNCS_CALL CreateSpline16(std::int16_t p) {
    return Create<Spline16>(p);
}

double WINDOWFUNCS_CALL EvaluateSpline16(double x, const KernelState *state) {
    return Evaluate<Spline16>(x, state);
}

KernelState *WINDOWFUNCS_CALL CreateSpline36(std::int16_t p) {
    return Create<Spline36>(p);
}

double WINDOWFUNCS_CALL EvaluateSpline36(double x, const KernelState *state) {
    return Evaluate<Spline36>(x, state);
}

} // extern "C"
