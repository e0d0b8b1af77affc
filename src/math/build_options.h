// What the build decides for the correctly rounded functions.
#ifndef WINDOWFUNCS_MATH_BUILD_OPTIONS_H
#define WINDOWFUNCS_MATH_BUILD_OPTIONS_H

// 0 sends every call down the accurate path, so that the tests can check it
// on every argument (CMake option WINDOWFUNCS_MATH_FAST_PATH).
#ifndef WINDOWFUNCS_MATH_FAST_PATH
#define WINDOWFUNCS_MATH_FAST_PATH 1
#endif

// 1 sends every call down the exact fallback, past the fast and accurate
// paths (CMake option WINDOWFUNCS_MATH_EXACT_PATH).
#ifndef WINDOWFUNCS_MATH_EXACT_PATH
#define WINDOWFUNCS_MATH_EXACT_PATH 0
#endif

// Keeps the rarely taken paths out of line and out of the way of the fast
// ones.
#if defined(__GNUC__)
#define WINDOWFUNCS_COLD __attribute__((noinline, cold))
#else
#define WINDOWFUNCS_COLD
#endif

#endif
