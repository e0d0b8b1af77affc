/*
 * windowfuncs.h - the binary interface of a window-function (resampling
 * kernel) plug-in.
 *
 * A host loads the plug-in file at run time, resolves the one exported
 * function GetWindowFuncPluginInfo by name and drives everything through the
 * records it hands out. The interface is plain C (C99 and C++ alike): fixed
 * width integers, doubles, opaque pointers and the platform's default C
 * calling convention (cdecl on 32-bit x86).
 *
 * Calling protocol:
 *   1. Call GetWindowFuncPluginInfo(0), (1), ... until it returns null; this
 *      yields the catalogue in order. The same index always gives the same
 *      pointer. Records and their strings belong to the plug-in, never change
 *      and stay valid while the plug-in is loaded: do not free or write them.
 *   2. If paramName is not null, pick p in paramMin..paramMax, starting from
 *      paramDefault. Nothing checks or clamps p; keeping it in range is the
 *      caller's duty. A row without a parameter has a null paramName and 0 in
 *      all three number fields; its create ignores p.
 *   3. state = create(p). The caller owns the state until it passes it to
 *      destroy. create returns null when the heap cannot supply the state's
 *      one block; no other operation can fail.
 *   4. getRadius(state) gives r: every |x| >= r evaluates to exactly 0.
 *   5. evaluate(x, state) as often as needed, for any x; the value depends
 *      only on |x|. Values are not normalised.
 *   6. destroy(state) once, through the same record (the plug-in's heap need
 *      not be the host's). destroy(NULL) does nothing.
 *
 * Kernel contract: every kernel is even and is exactly +0 for |x| >= radius
 * (for parameters within the offered range). Every value is the kernel's
 * formula with each basic operation in IEEE double and sin, cos and exp
 * correctly rounded, so the bits are the same on every target and in every
 * floating-point state of the calling thread. The interpolating kernels
 * (Lanczos, BlackmanSinc, Bilinear, Spline16, Spline36, and Bicubic while b
 * is 0) are 1 at 0 and 0, up to rounding, at the other integers. Near the
 * radius, BlackmanSinc's window and the Gaussian's two exp terms nearly
 * cancel, so the tiny values there have few correct digits of their own.
 *
 * Floating-point state: the calling thread may have any rounding mode,
 * flush-to-zero or denormals-are-zero, any exceptions unmasked and any x87
 * precision. No operation raises a floating-point exception for any input,
 * NaNs included, and each leaves the thread's floating-point control and
 * status flags as it found them; loading the plug-in changes nothing either.
 *
 * A state is only ever passed to the operations of the record whose create
 * made it. States are never written after create, so one state may be read
 * from many threads at once; destroy must not overlap any other use of it.
 * The plug-in has no global mutable data, starts no threads and takes no
 * locks: every function may be called from any thread.
 */
#ifndef WINDOWFUNCS_H
#define WINDOWFUNCS_H

#include <stddef.h>
#include <stdint.h>

/* cdecl is the default C convention; naming it keeps a host compiled with
 * another default (/Gz, /Gr) compatible. x64 ignores it. */
#if defined(_WIN32)
#define WINDOWFUNCS_CALL __cdecl
#else
#define WINDOWFUNCS_CALL
#endif

#if defined(WINDOWFUNCS_BUILDING_PLUGIN)
#if defined(_WIN32)
#define WINDOWFUNCS_EXPORT __declspec(dllexport)
#else
#define WINDOWFUNCS_EXPORT __attribute__((visibility("default")))
#endif
#else
#define WINDOWFUNCS_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque kernel state: one heap block of the plug-in, made by create. */
typedef struct KernelState KernelState;

typedef KernelState *(WINDOWFUNCS_CALL *WindowFuncCreate)(int16_t param);
typedef double(WINDOWFUNCS_CALL *WindowFuncEvaluate)(double x, const KernelState *state);
typedef int32_t(WINDOWFUNCS_CALL *WindowFuncGetRadius)(const KernelState *state);
typedef void(WINDOWFUNCS_CALL *WindowFuncDestroy)(KernelState *state);

typedef struct WindowFuncPluginInfo {
    /* Display name, NUL-terminated ASCII. */
    const char *name;
    /* Parameter label, NUL-terminated Shift-JIS (code page 932), or null when
     * the function takes no parameter. */
    const char *paramName;
    /* Range offered to the user, inclusive, signed. */
    int16_t paramMin;
    int16_t paramMax;
    /* Value offered first; within the 16-bit range. */
    int32_t paramDefault;
    /* Builds a new state for p, or returns null when out of memory. */
    WindowFuncCreate create;
    /* Kernel value at the signed distance x, in sample spacings. */
    WindowFuncEvaluate evaluate;
    /* Half-width of the support: |x| >= radius gives exactly 0. */
    WindowFuncGetRadius getRadius;
    /* Releases a state made by create; ignores null. */
    WindowFuncDestroy destroy;
} WindowFuncPluginInfo;

/* The one export. Returns record `index` of the catalogue, or null when index
 * is past the end (the comparison is unsigned). */
WINDOWFUNCS_EXPORT const WindowFuncPluginInfo *WINDOWFUNCS_CALL
GetWindowFuncPluginInfo(uint32_t index);

/* What a host's loader casts the resolved symbol to. */
typedef const WindowFuncPluginInfo *(WINDOWFUNCS_CALL *GetWindowFuncPluginInfoFn)(uint32_t index);

#define WINDOWFUNCS_ENTRY_POINT "GetWindowFuncPluginInfo"

/* The record layout is part of the binary interface: pin it. */
#if defined(__cplusplus)
#define WINDOWFUNCS_LAYOUT_ASSERT(cond, tag) static_assert(cond, #tag)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define WINDOWFUNCS_LAYOUT_ASSERT(cond, tag) _Static_assert(cond, #tag)
#else
#define WINDOWFUNCS_LAYOUT_ASSERT(cond, tag) typedef char windowfuncs_layout_##tag[(cond) ? 1 : -1]
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
WINDOWFUNCS_LAYOUT_ASSERT(offsetof(WindowFuncPluginInfo, name) == 0, name);
WINDOWFUNCS_LAYOUT_ASSERT(offsetof(WindowFuncPluginInfo, paramName) == 4, paramName);
WINDOWFUNCS_LAYOUT_ASSERT(offsetof(WindowFuncPluginInfo, paramMin) == 8, paramMin);
WINDOWFUNCS_LAYOUT_ASSERT(offsetof(WindowFuncPluginInfo, paramMax) == 10, paramMax);
WINDOWFUNCS_LAYOUT_ASSERT(offsetof(WindowFuncPluginInfo, paramDefault) == 12, paramDefault);
WINDOWFUNCS_LAYOUT_ASSERT(offsetof(WindowFuncPluginInfo, create) == 16, create);
WINDOWFUNCS_LAYOUT_ASSERT(offsetof(WindowFuncPluginInfo, evaluate) == 20, evaluate);
WINDOWFUNCS_LAYOUT_ASSERT(offsetof(WindowFuncPluginInfo, getRadius) == 24, getRadius);
WINDOWFUNCS_LAYOUT_ASSERT(offsetof(WindowFuncPluginInfo, destroy) == 28, destroy);
WINDOWFUNCS_LAYOUT_ASSERT(sizeof(WindowFuncPluginInfo) == 32, size);
#else
/* Wider pointers: the same order with natural alignment. */
WINDOWFUNCS_LAYOUT_ASSERT(offsetof(WindowFuncPluginInfo, paramName) == sizeof(void *), paramName);
WINDOWFUNCS_LAYOUT_ASSERT(offsetof(WindowFuncPluginInfo, paramMin) == 2 * sizeof(void *), paramMin);
WINDOWFUNCS_LAYOUT_ASSERT(offsetof(WindowFuncPluginInfo, paramMax) == 2 * sizeof(void *) + 2,
                          paramMax);
WINDOWFUNCS_LAYOUT_ASSERT(offsetof(WindowFuncPluginInfo, paramDefault) == 2 * sizeof(void *) + 4,
                          paramDefault);
WINDOWFUNCS_LAYOUT_ASSERT(offsetof(WindowFuncPluginInfo, create) == 3 * sizeof(void *), create);
WINDOWFUNCS_LAYOUT_ASSERT(offsetof(WindowFuncPluginInfo, destroy) == 6 * sizeof(void *), destroy);
WINDOWFUNCS_LAYOUT_ASSERT(sizeof(WindowFuncPluginInfo) == 7 * sizeof(void *), size);
#endif

#undef WINDOWFUNCS_LAYOUT_ASSERT

#ifdef __cplusplus
}
#endif

#endif /* WINDOWFUNCS_H */
