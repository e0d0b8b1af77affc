// |x| for the plug-in's arithmetic.
#ifndef WINDOWFUNCS_MATH_MAGNITUDE_H
#define WINDOWFUNCS_MATH_MAGNITUDE_H

#include <cmath>

namespace windowfuncs {

// |x|, by clearing the sign bit: no exception for any x, a NaN keeps its
// payload, and never an x87 instruction. Not std::fabs: the 32-bit mingw-w64
// runtime's fabs is x87 code, which raises the calling thread's x87 denormal
// flag for a subnormal and its invalid flag for a signalling NaN, and traps
// where the host unmasked them.
inline double Magnitude(double x) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_fabs(x);
#else
    return std::fabs(x);
#endif
}

} // namespace windowfuncs

#endif
