/*
 * A window-function plug-in with deliberate faults, built only for the
 * tests of `wfhost check`. Each record breaks one rule a host relies on;
 * record 0 is sound so that the report shows passes beside the failures.
 */
#include <math.h>
#include <stdlib.h>

#define WINDOWFUNCS_BUILDING_PLUGIN
#include "windowfuncs.h"

struct KernelState {
    int32_t radius;
};

static KernelState *CreateRadiusOne(int16_t param) {
    KernelState *state = malloc(sizeof *state);
    (void)param;
    if (state != NULL) {
        state->radius = 1;
    }
    return state;
}

static KernelState *CreateNothing(int16_t param) {
    (void)param;
    return NULL;
}

static int32_t GetRadius(const KernelState *state) {
    return state->radius;
}
static void Destroy(KernelState *state) {
    free(state);
}

static double Triangle(double x, const KernelState *state) {
    const double a = fabs(x);
    (void)state;
    return a < 1.0 ? 1.0 - a : 0.0;
}

/* Leans to the right: not even. */
static double Lopsided(double x, const KernelState *state) {
    return x > 0.0 ? Triangle(x, state) * 0.5 : Triangle(x, state);
}

/* Still 0.25 at the radius and beyond it. */
static double NoCutoff(double x, const KernelState *state) {
    (void)state;
    return fabs(x) < 1.0 ? 1.0 - 0.75 * fabs(x) : 0.25;
}

/* Not a number at one distance. */
static double Hole(double x, const KernelState *state) {
    return fabs(x) == 0.25 ? NAN : Triangle(x, state);
}

/* Upside down: every tap sum is negative. */
static double Inverted(double x, const KernelState *state) {
    return -Triangle(x, state);
}

static const WindowFuncPluginInfo kRecords[] = {
    {"Sound", NULL, 0, 0, 0, CreateRadiusOne, Triangle, GetRadius, Destroy},
    {"Lopsided", NULL, 0, 0, 0, CreateRadiusOne, Lopsided, GetRadius, Destroy},
    {"Lopsided", NULL, 0, 0, 0, CreateRadiusOne, Triangle, GetRadius, Destroy},
    {"", NULL, 0, 0, 0, CreateRadiusOne, Triangle, GetRadius, Destroy},
    {"BadRange", "\x94\xBC\x8C\x61", 5, 8, 2, CreateRadiusOne, Triangle, GetRadius, Destroy},
    {"BadLabel", "\x94", 1, 2, 1, CreateRadiusOne, Triangle, GetRadius, Destroy},
    {"NoCutoff", NULL, 0, 0, 0, CreateRadiusOne, NoCutoff, GetRadius, Destroy},
    {"Hole", NULL, 0, 0, 0, CreateRadiusOne, Hole, GetRadius, Destroy},
    {"Inverted", NULL, 0, 0, 0, CreateRadiusOne, Inverted, GetRadius, Destroy},
    {"NoDestroy", NULL, 0, 0, 0, CreateRadiusOne, Triangle, GetRadius, NULL},
    {"OutOfMemory", NULL, 0, 0, 0, CreateNothing, Triangle, GetRadius, Destroy},
};

WINDOWFUNCS_EXPORT const WindowFuncPluginInfo *WINDOWFUNCS_CALL
GetWindowFuncPluginInfo(uint32_t index) {
    return index < sizeof kRecords / sizeof kRecords[0] ? &kRecords[index] : NULL;
}
