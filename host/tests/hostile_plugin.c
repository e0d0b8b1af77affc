/*
 * Plug-ins that attack their host, built only for the tests: each record,
 * or the entry point itself, does what a host must survive. One source
 * makes several modules, chosen by HOSTILE_CATALOGUE:
 *   1  records whose operations crash, abort, hang, call exit, free twice,
 *      change the floating-point state or hand out text that is no name;
 *   2  an entry point that crashes past its first record;
 *   3  an entry point that never returns null.
 * Record 0 is sound in each, so that a report shows what still works.
 */
#define _GNU_SOURCE /* feenableexcept */
#include <fenv.h>
#include <math.h>
#include <stdlib.h>
#include <xmmintrin.h>

#define WINDOWFUNCS_BUILDING_PLUGIN
#include "windowfuncs.h"

struct KernelState {
    int32_t radius;
};

static KernelState *NewState(int32_t radius) {
    KernelState *state = malloc(sizeof *state);
    if (state != NULL) {
        state->radius = radius;
    }
    return state;
}

/* A write through a pointer the compiler cannot see is null. */
static void Crash(void) {
    volatile int *volatile nowhere = NULL;
    *nowhere = 1;
}

static void Hang(void) {
    volatile unsigned long spin = 0;
    for (;;) {
        ++spin;
    }
}

static KernelState *CreateRadiusOne(int16_t param) {
    (void)param;
    return NewState(1);
}

static KernelState *CreateRadiusP(int16_t param) {
    return NewState(param);
}

static int32_t GetRadius(const KernelState *state) {
    return state->radius;
}

static void Destroy(KernelState *state) {
    free(state);
}

/* The floating-point state is handed back as it came, flags included, as
 * the interface asks: only the records meant to change it do. */
static double Triangle(double x, const KernelState *state) {
    const unsigned int caller = _mm_getcsr();
    const double a = fabs(x) / state->radius;
    const double value = a < 1.0 ? 1.0 - a : 0.0;
    _mm_setcsr(caller);
    return value;
}

static KernelState *CreateCrashesAtThree(int16_t param) {
    if (param == 3) {
        Crash();
    }
    return NewState(1);
}

static KernelState *CreateAborts(int16_t param) {
    (void)param;
    abort();
}

static KernelState *CreateHangs(int16_t param) {
    (void)param;
    Hang();
    return NULL;
}

static KernelState *CreateExits(int16_t param) {
    (void)param;
    exit(0);
}

static double EvaluateCrashesPastHalf(double x, const KernelState *state) {
    if (fabs(x) > 0.5) {
        Crash();
    }
    return Triangle(x, state);
}

static double EvaluateHangsAtAQuarter(double x, const KernelState *state) {
    if (fabs(x) == 0.25) {
        Hang();
    }
    return Triangle(x, state);
}

static void DestroyTwice(KernelState *state) {
    free(state);
    free(state);
}

static KernelState *CreateUnmasksInvalid(int16_t param) {
    (void)param;
    feenableexcept(FE_INVALID);
    return NewState(1);
}

/* Leaves the thread rounding toward zero: every host value after it moves. */
static double EvaluateRoundsTowardZero(double x, const KernelState *state) {
    const double value = Triangle(x, state);
    fesetround(FE_TOWARDZERO);
    return value;
}

/* Text without its NUL within the host's bound, and text that is nowhere. */
#define N10 "NNNNNNNNNN"
#define N100 N10 N10 N10 N10 N10 N10 N10 N10 N10 N10
static const char kEndless[300] = N100 N100 N100; /* 300 bytes, no NUL */
#define NOWHERE ((const char *)16)

#define SOUND                                                                                      \
    { "Sound", NULL, 0, 0, 0, CreateRadiusOne, Triangle, GetRadius, Destroy }

#if HOSTILE_CATALOGUE == 1

static const WindowFuncPluginInfo kRecords[] = {
    SOUND,
    {"CreateCrashes", "\x94\xBC\x8C\x61", 1, 4, 2, CreateCrashesAtThree, Triangle, GetRadius,
     Destroy},
    {"CreateAborts", NULL, 0, 0, 0, CreateAborts, Triangle, GetRadius, Destroy},
    {"CreateHangs", NULL, 0, 0, 0, CreateHangs, Triangle, GetRadius, Destroy},
    {"CreateExits", NULL, 0, 0, 0, CreateExits, Triangle, GetRadius, Destroy},
    {"EvaluateCrashes", NULL, 0, 0, 0, CreateRadiusOne, EvaluateCrashesPastHalf, GetRadius,
     Destroy},
    {"EvaluateHangs", NULL, 0, 0, 0, CreateRadiusOne, EvaluateHangsAtAQuarter, GetRadius, Destroy},
    {"DoubleFree", NULL, 0, 0, 0, CreateRadiusOne, Triangle, GetRadius, DestroyTwice},
    {"Unmasks", NULL, 0, 0, 0, CreateUnmasksInvalid, Triangle, GetRadius, Destroy},
    {"RoundsTowardZero", NULL, 0, 0, 0, CreateRadiusOne, EvaluateRoundsTowardZero, GetRadius,
     Destroy},
    {kEndless, NULL, 0, 0, 0, CreateRadiusOne, Triangle, GetRadius, Destroy},
    {"\x1b]0;owned\x07\x1b[2J", NULL, 0, 0, 0, CreateRadiusOne, Triangle, GetRadius, Destroy},
    {"EscapingLabel", "\x1b[31m\x94\xBC", 1, 2, 1, CreateRadiusP, Triangle, GetRadius, Destroy},
    {"Wide", "\x94\xBC\x8C\x61", 1, 1024, 3, CreateRadiusP, Triangle, GetRadius, Destroy},
    /* Last, so that a host looking up the others by name never reaches it. */
    {NOWHERE, NULL, 0, 0, 0, CreateRadiusOne, Triangle, GetRadius, Destroy},
};

WINDOWFUNCS_EXPORT const WindowFuncPluginInfo *WINDOWFUNCS_CALL
GetWindowFuncPluginInfo(uint32_t index) {
    return index < sizeof kRecords / sizeof kRecords[0] ? &kRecords[index] : NULL;
}

#elif HOSTILE_CATALOGUE == 2

static const WindowFuncPluginInfo kSound = SOUND;

WINDOWFUNCS_EXPORT const WindowFuncPluginInfo *WINDOWFUNCS_CALL
GetWindowFuncPluginInfo(uint32_t index) {
    if (index > 0) {
        Crash();
    }
    return &kSound;
}

#elif HOSTILE_CATALOGUE == 3

static const WindowFuncPluginInfo kSound = SOUND;

WINDOWFUNCS_EXPORT const WindowFuncPluginInfo *WINDOWFUNCS_CALL
GetWindowFuncPluginInfo(uint32_t index) {
    (void)index;
    return &kSound;
}

#else
#error "HOSTILE_CATALOGUE must be 1, 2 or 3"
#endif
