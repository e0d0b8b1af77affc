/*
 * Exports two windowed sinc kernels with C linkage, fixing their Maths parameter to PluginMaths so
 * that sin and cos are the correctly rounded ones.
 */
#include "windowed_sinc.h"

#include "kernels.h"
#include "plugin_maths.h"

using windowfuncs::kernels::Create;
using windowfuncs::kernels::Evaluate;
using Lanczos = windowfuncs::kernels::Lanczos<windowfuncs::kernels::PluginMaths>;
using BlackmanSinc = windowfuncs::kernels::BlackmanSinc<windowfuncs::kernels::PluginMaths>;

extern "C" {

KernelState *WINDOWFUNCS_CALL CreateLanczos(std::int16_t p) {
    return Create<Lanczos>(p);
}

// At x = 1 with radius 3 the formula gives a tiny nonzero value, since kPi is not exactly pi.
double WINDOWFUNCS_CALL EvaluateLanczos(double x, const KernelState *state) {
    return Evaluate<Lanczos>(x, state);
}

KernelState *WINDOWFUNCS_CALL CreateBlackmanSinc(std::int16_t p) {
    return Create<BlackmanSinc>(p);
}

double WINDOWFUNCS_CALL EvaluateBlackmanSinc(double x, const KernelState *state) {
    return Evaluate<BlackmanSinc>(x, state);
}

} // extern "C"
