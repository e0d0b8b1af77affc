// sin, cos and exp on cases whose results are known: special values, whose
// results follow from the definitions, and the committed hard-to-round
// arguments with MPFR's results (hard_cases.inc; mpfr_test checks them against
// MPFR again). Every target runs this, so every build's arithmetic is held to
// the same bits, with the fast path, with the accurate path alone and with
// the exact fallback alone.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "functions.h"

namespace {

using wftest::Bits;
using wftest::FromBits;
using wftest::Function;
using wftest::FunctionUnderTest;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

struct SpecialValue {
    Function function;
    double x;
    double expected;
};

// sin x rounds to x below 2^-26 (and at it: x^3/6 is a third of an ulp), cos x
// to 1 up to 2^-27 (x^2/2 is a quarter of an ulp); exp rounds to 1 for
// |x| < 2^-54, to +inf from 710 and to +0 at -746 and below; exp(x) for
// x = -745.2 is below 2^-1075, half the smallest subnormal, and for -745.1
// above it.
const SpecialValue kSpecialValues[] = {
    {Function::kSin, 0.0, 0.0},
    {Function::kSin, -0.0, -0.0},
    {Function::kSin, kTiny, kTiny},
    {Function::kSin, -kTiny, -kTiny},
    {Function::kSin, DBL_MIN, DBL_MIN},
    {Function::kSin, 0x1.fffffffffffffp-27, 0x1.fffffffffffffp-27},
    {Function::kSin, 0x1p-26, 0x1p-26},
    {Function::kSin, -0x1p-26, -0x1p-26},
    {Function::kSin, kInf, kNaN},
    {Function::kSin, -kInf, kNaN},
    {Function::kSin, kNaN, kNaN},
    {Function::kCos, 0.0, 1.0},
    {Function::kCos, -0.0, 1.0},
    {Function::kCos, kTiny, 1.0},
    {Function::kCos, 0x1p-27, 1.0},
    {Function::kCos, -0x1p-27, 1.0},
    {Function::kCos, kInf, kNaN},
    {Function::kCos, -kInf, kNaN},
    {Function::kCos, kNaN, kNaN},
    {Function::kExp, 0.0, 1.0},
    {Function::kExp, -0.0, 1.0},
    {Function::kExp, kTiny, 1.0},
    {Function::kExp, -0x1p-55, 1.0},
    {Function::kExp, 0x1p-54, 1.0},
    {Function::kExp, kInf, kInf},
    {Function::kExp, -kInf, 0.0},
    {Function::kExp, kNaN, kNaN},
    {Function::kExp, 710.0, kInf},
    {Function::kExp, DBL_MAX, kInf},
    {Function::kExp, -746.0, 0.0},
    {Function::kExp, -745.2, 0.0},
    {Function::kExp, -745.1, kTiny},
    {Function::kExp, -DBL_MAX, 0.0},
};

bool Same(double got, double expected) {
    return std::isnan(expected) ? std::isnan(got) : Bits(got) == Bits(expected);
}

TEST(KnownCases, SpecialValues) {
    for (const SpecialValue &c : kSpecialValues) {
        const FunctionUnderTest &f = wftest::Under(c.function);
        const double got = f.function(c.x);
        const double accurate = f.accurate(c.x);
        const double exact = f.exact(c.x);
        EXPECT_TRUE(Same(got, c.expected)) << f.name << "(" << c.x << ") = " << got;
        EXPECT_TRUE(Same(accurate, c.expected))
            << f.name << "(" << c.x << ") by the accurate path = " << accurate;
        EXPECT_TRUE(Same(exact, c.expected))
            << f.name << "(" << c.x << ") by the exact fallback = " << exact;
    }
}

TEST(KnownCases, HardToRoundArguments) {
    int wrong = 0;
    for (const wftest::KnownCase &c : wftest::kHardCases) {
        const FunctionUnderTest &f = wftest::Under(c.function);
        const double x = FromBits(c.x);
        const double got = f.function(x);
        const double accurate = f.accurate(x);
        const double exact = f.exact(x);
        EXPECT_EQ(Bits(got), c.expected) << f.name << "(" << std::hexfloat << x << ") = " << got;
        EXPECT_EQ(Bits(accurate), c.expected)
            << f.name << "(" << std::hexfloat << x << ") by the accurate path = " << accurate;
        EXPECT_EQ(Bits(exact), c.expected)
            << f.name << "(" << std::hexfloat << x << ") by the exact fallback = " << exact;
        wrong += (Bits(got) != c.expected) + (Bits(accurate) != c.expected) +
                 (Bits(exact) != c.expected);
    }
    std::printf("%zu hard cases, each by all three paths: %d results not correctly rounded\n",
                std::size(wftest::kHardCases), wrong);
}

} // namespace
