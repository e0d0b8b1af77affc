// Layouts of the kernel states. Every variant starts with the radius, so the
// shared GetStateRadius reads any of them through KernelState.
#ifndef WINDOWFUNCS_KERNEL_STATE_H
#define WINDOWFUNCS_KERNEL_STATE_H

#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "windowfuncs.h"

struct KernelState {
    std::int32_t radius;
};

// The radius alone.
using RadiusState = KernelState;

struct BicubicState {
    KernelState head;
    double b;
    double c;
};

struct GaussianState {
    KernelState head;
    double k;
    double edgeValue;
};

// Pointer-interconvertibility of a state and its head needs standard layout.
static_assert(std::is_standard_layout_v<BicubicState>);
static_assert(std::is_standard_layout_v<GaussianState>);

// The getRadius and destroy of every catalogue row.
extern "C" {
std::int32_t WINDOWFUNCS_CALL GetStateRadius(const KernelState *state);
void WINDOWFUNCS_CALL DestroyState(KernelState *state);
}

namespace windowfuncs {

// The one heap block of a state. Null when the heap is exhausted: nothing
// may throw across the plug-in boundary.
template <typename State>
State *AllocateState() noexcept {
    static_assert(std::is_trivially_copyable_v<State>);
    return static_cast<State *>(std::malloc(sizeof(State)));
}

template <typename State>
const State &StateAs(const KernelState *state) noexcept {
    return *reinterpret_cast<const State *>(state);
}

} // namespace windowfuncs

#endif
