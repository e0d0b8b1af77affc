/*
 * Binds the Gaussian formula to PluginMaths for its exp and exposes it as C functions.
 */
#include "gaussian.h"

#include "kernels.h"
#include "plugin_maths.h"

using windowfuncs::kernels::Create;
using windowfuncs::kernels::Evaluate;
using Gaussian = windowfuncs::kernels::Gaussian<windowfuncs::kernels::PluginMaths>;

extern "C" {

KernelState *WINDOWFUNCS_CALL CreateGaussian(std::int16_t p) {
    return Create<Gaussian>(p);
}

// Subtracts the edge height stored at creation, so state must come from CreateGaussian.
double WINDOWFUNCS_CALL EvaluateGaussian(double x, const KernelState *state) {
    return Evaluate<Gaussian>(x, state);
}

} // extern "C"
