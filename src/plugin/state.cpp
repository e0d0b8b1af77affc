/*
 * Reads the radius at the head of any state and frees its malloc block; only the free accepts
 * null.
 */
#include <cstdlib>

#include "kernel_state.h"

extern "C" {

std::int32_t WINDOWFUNCS_CALL GetStateRadius(const KernelState *state) {
    return state->radius;
}

void WINDOWFUNCS_CALL DestroyState(KernelState *state) {
    std::free(state);
}

} // extern "C"
