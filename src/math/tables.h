// The constants and tables of the correctly rounded functions, generated
// with MPFR by tests/math/make_math_tables.cpp into tables.inc.
#ifndef WINDOWFUNCS_MATH_TABLES_H
#define WINDOWFUNCS_MATH_TABLES_H

#include <cstdint>

#include "expansions.h"

namespace windowfuncs::math::tables {

// sin(j s) as a double-double, cos(j s) as a 27-bit double and the rest:
// what the fast path reads, 32 bytes.
struct alignas(32) SinCosEntry {
    DoubleDouble sine;
    DoubleDouble cosine;
};

// The third parts of the same sine and cosine, for the accurate path.
struct SinCosTail {
    double sine;
    double cosine;
};

// 2^(j/N) as a 27-bit double and two more, and as the nearest double.
struct alignas(32) ExpEntry {
    TripleDouble parts;
    double nearest;
};

#include "tables.inc"

} // namespace windowfuncs::math::tables

#endif
