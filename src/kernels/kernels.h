// Create and evaluate operations of every catalogue row, and the two
// templates that make them from a kernel's formula.
#ifndef WINDOWFUNCS_KERNELS_H
#define WINDOWFUNCS_KERNELS_H

#include <cstdint>

#include "fp_environment.h"
#include "kernel_state.h"
#include "windowfuncs.h"

extern "C" {

KernelState *WINDOWFUNCS_CALL CreateLanczos(std::int16_t p);
double WINDOWFUNCS_CALL EvaluateLanczos(double x, const KernelState *state);
KernelState *WINDOWFUNCS_CALL CreateBlackmanSinc(std::int16_t p);
double WINDOWFUNCS_CALL EvaluateBlackmanSinc(double x, const KernelState *state);

KernelState *WINDOWFUNCS_CALL CreateBilinear(std::int16_t p);
double WINDOWFUNCS_CALL EvaluateBilinear(double x, const KernelState *state);
KernelState *WINDOWFUNCS_CALL CreateSpline16(std::int16_t p);
double WINDOWFUNCS_CALL EvaluateSpline16(double x, const KernelState *state);
KernelState *WINDOWFUNCS_CALL CreateSpline36(std::int16_t p);
double WINDOWFUNCS_CALL EvaluateSpline36(double x, const KernelState *state);

KernelState *WINDOWFUNCS_CALL CreateBicubic(std::int16_t p);
double WINDOWFUNCS_CALL EvaluateBicubic(double x, const KernelState *state);

KernelState *WINDOWFUNCS_CALL CreateGaussian(std::int16_t p);
double WINDOWFUNCS_CALL EvaluateGaussian(double x, const KernelState *state);

} // extern "C"

namespace windowfuncs::kernels {

// A kernel is a type with two static functions: Create(p) gives the state's
// value for the parameter p (a RadiusState, BicubicState or GaussianState),
// Evaluate(x, state) the kernel's value at the distance x.

// The body of a create: one heap block holding Kernel::Create(p), or null
// when the heap is exhausted.
template <typename Kernel>
KernelState *NewState(std::int16_t p) noexcept {
    using State = decltype(Kernel::Create(p));
    State *state = AllocateState<State>();
    if (state == nullptr) {
        return nullptr;
    }
    *state = Kernel::Create(p);
    return reinterpret_cast<KernelState *>(state); // a state begins with its KernelState
}

// The body of an evaluate.
template <typename Kernel>
double ValueAt(double x, const KernelState *state) noexcept {
    using State = decltype(Kernel::Create(0));
    return Kernel::Evaluate(x, StateAs<State>(state));
}

// Create and evaluate as the catalogue calls them: in the default
// floating-point environment, whatever the caller's.
template <typename Kernel>
KernelState *Create(std::int16_t p) noexcept {
    return InDefaultFpEnvironment<NewState<Kernel>>(p);
}

template <typename Kernel>
double Evaluate(double x, const KernelState *state) noexcept {
    return InDefaultFpEnvironment<ValueAt<Kernel>>(x, state);
}

} // namespace windowfuncs::kernels

#endif
