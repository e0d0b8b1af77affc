// The functions under test, each by both its paths, in one table the tests
// iterate.
#ifndef WINDOWFUNCS_TESTS_MATH_FUNCTIONS_H
#define WINDOWFUNCS_TESTS_MATH_FUNCTIONS_H

#include <cstdint>

#include "correctly_rounded.h"
#include "internal.h"
#include "support/bits.h"

namespace wftest {

enum class Function { kSin, kCos, kExp };

struct FunctionUnderTest {
    Function id;
    const char *name;
    double (*function)(double);
    // The same function with its fast path switched off.
    double (*accurate)(double);
    // The same by its exact fallback alone.
    double (*exact)(double);
    windowfuncs::math::detail::FastApproximation (*fastApproximation)(double);
    windowfuncs::math::detail::AccurateApproximation (*accurateApproximation)(double);
};

namespace math = windowfuncs::math;

inline constexpr FunctionUnderTest kFunctions[] = {
    {Function::kSin, "sin", math::Sin, math::detail::AccurateSin, math::detail::ExactSin,
     math::detail::FastSin, math::detail::AccurateSinValue},
    {Function::kCos, "cos", math::Cos, math::detail::AccurateCos, math::detail::ExactCos,
     math::detail::FastCos, math::detail::AccurateCosValue},
    {Function::kExp, "exp", math::Exp, math::detail::AccurateExp, math::detail::ExactExp,
     math::detail::FastExp, math::detail::AccurateExpValue},
};

inline const FunctionUnderTest &Under(Function id) {
    return kFunctions[static_cast<int>(id)];
}

// An argument with its correctly rounded result, found once with MPFR.
struct KnownCase {
    Function function;
    std::uint64_t x;
    std::uint64_t expected;
};

// The committed hard-to-round arguments, written by find_hard_cases.
inline constexpr KnownCase kHardCases[] = {
#include "hard_cases.inc"
};

} // namespace wftest

#endif
