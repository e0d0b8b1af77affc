/*
 * Exposes the Bicubic formula as C functions that run in the default floating-point environment.
 */
#include "bicubic.h"

#include "kernels.h"

using windowfuncs::kernels::Bicubic;
using windowfuncs::kernels::Create;
using windowfuncs::kernels::Evaluate;

extern "C" {

KernelState *WINDOWFUNCS_CALL CreateBicubic(std::int16_t p) {
    return Create<Bicubic>(p);
}

// With p = 2, b is 0, so x = 0 gives 6 / 6 = 1.
double WINDOWFUNCS_CALL EvaluateBicubic(double x, const KernelState *state) {
    return Evaluate<Bicubic>(x, state);
}

} // extern "C"
