// Kernel values at the points where they are known in closed form: exact
// values bit for bit (sign of zero included), the others within rounding.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "support/plugin_under_test.h"

namespace {

using wftest::Bits;
using wftest::Kernel;
using wftest::Record;
using wftest::UlpDistance;

// The records, by name.
constexpr const char *kLanczos = "Lanczos";
constexpr const char *kBilinear = "Bilinear";
constexpr const char *kBicubic = "Bicubic";
constexpr const char *kBlackmanSinc = "BlackmanSinc";
constexpr const char *kGaussian = "Gaussian";
constexpr const char *kSpline16 = "Spline16";
constexpr const char *kSpline36 = "Spline36";

enum class Match { kExact, kRounding };

struct ValueCase {
    const char *row;
    int param;
    double x;
    long double expected;
    Match match;
};

constexpr long double kPiL = std::numbers::pi_v<long double>;
constexpr double kTiny = 0x1p-52; // the sinc threshold
const double kBelowTiny = std::nextafter(kTiny, 0.0);
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

long double BlackmanHalf() {
    return (2.0L / kPiL) * (0.42L + 0.5L * std::cos(kPiL / 8.0L) + 0.08L * std::cos(kPiL / 4.0L));
}

const ValueCase kCases[] = {
    // Windowed sinc: 1 below 2^-52, 0 from the radius outward and for NaN.
    {kLanczos, 3, 0.0, 1.0L, Match::kExact},
    {kLanczos, 3, -0.0, 1.0L, Match::kExact},
    {kLanczos, 3, kBelowTiny, 1.0L, Match::kExact},
    {kLanczos, 3, -kBelowTiny, 1.0L, Match::kExact},
    {kLanczos, 3, 1e-300, 1.0L, Match::kExact},
    {kLanczos, 3, 3.0, 0.0L, Match::kExact},
    {kLanczos, 3, -3.0, 0.0L, Match::kExact},
    {kLanczos, 3, 3.5, 0.0L, Match::kExact},
    {kLanczos, 3, kInf, 0.0L, Match::kExact},
    {kLanczos, 3, -kInf, 0.0L, Match::kExact},
    {kLanczos, 3, kNaN, 0.0L, Match::kExact},
    {kLanczos, 3, 0.5, 6.0L / (kPiL * kPiL), Match::kRounding},
    {kLanczos, 3, -0.5, 6.0L / (kPiL * kPiL), Match::kRounding},
    {kLanczos, 1, 0.5, 4.0L / (kPiL * kPiL), Match::kRounding},
    {kLanczos, 2, 1.5, -4.0L * std::sqrt(2.0L) / (9.0L * kPiL * kPiL), Match::kRounding},
    {kLanczos, 8, 8.0, 0.0L, Match::kExact},
    {kLanczos, 8, std::nextafter(8.0, 9.0), 0.0L, Match::kExact},
    {kBlackmanSinc, 4, 0.0, 1.0L, Match::kExact},
    {kBlackmanSinc, 4, kBelowTiny, 1.0L, Match::kExact},
    {kBlackmanSinc, 4, -kBelowTiny, 1.0L, Match::kExact},
    {kBlackmanSinc, 4, 4.0, 0.0L, Match::kExact},
    {kBlackmanSinc, 4, -4.0, 0.0L, Match::kExact},
    {kBlackmanSinc, 4, 1e9, 0.0L, Match::kExact},
    {kBlackmanSinc, 4, kNaN, 0.0L, Match::kExact},
    {kBlackmanSinc, 4, 0.5, BlackmanHalf(), Match::kRounding},
    {kBlackmanSinc, 4, -0.5, BlackmanHalf(), Match::kRounding},
    // Radii outside the range: only the threshold survives.
    {kLanczos, 0, 0.0, 1.0L, Match::kExact},
    {kLanczos, 0, kBelowTiny, 1.0L, Match::kExact},
    {kLanczos, 0, kTiny, 0.0L, Match::kExact},
    {kLanczos, 0, 0.5, 0.0L, Match::kExact},
    {kLanczos, -3, 0.0, 1.0L, Match::kExact},
    {kLanczos, -3, -2.0, 0.0L, Match::kExact},
    {kBlackmanSinc, 0, 1e-17, 1.0L, Match::kExact},
    {kBlackmanSinc, -1, 0.25, 0.0L, Match::kExact},
    {kBlackmanSinc, -1, kNaN, 0.0L, Match::kExact},

    // Bilinear: the triangle.
    {kBilinear, 0, 0.0, 1.0L, Match::kExact},
    {kBilinear, 0, 0.25, 0.75L, Match::kExact},
    {kBilinear, 0, -0.25, 0.75L, Match::kExact},
    {kBilinear, 0, 1.0, 0.0L, Match::kExact},
    {kBilinear, 0, -1.0, 0.0L, Match::kExact},
    {kBilinear, 0, 1.5, 0.0L, Match::kExact},
    {kBilinear, 0, -kInf, 0.0L, Match::kExact},
    {kBilinear, 123, 0.25, 0.75L, Match::kExact},

    // Spline16: a boundary takes the outer piece; at a = 1 that is -0.
    {kSpline16, 0, 0.0, 1.0L, Match::kExact},
    {kSpline16, 0, 0.5, 23.0L / 40.0L, Match::kExact},
    {kSpline16, 0, -0.5, 23.0L / 40.0L, Match::kExact},
    {kSpline16, 0, 1.0, -0.0L, Match::kExact},
    {kSpline16, 0, -1.0, -0.0L, Match::kExact},
    {kSpline16, 0, 1.5, -3.0L / 40.0L, Match::kRounding},
    {kSpline16, 0, -1.5, -3.0L / 40.0L, Match::kRounding},
    {kSpline16, 0, 2.0, 0.0L, Match::kExact},
    {kSpline16, 0, -2.5, 0.0L, Match::kExact},
    {kSpline16, 0, kNaN, 0.0L, Match::kExact},
    {kSpline16, -7, 0.5, 23.0L / 40.0L, Match::kExact},

    // Spline36.
    {kSpline36, 0, 0.0, 1.0L, Match::kExact},
    {kSpline36, 0, 0.5, 91.0L / 152.0L, Match::kExact},
    {kSpline36, 0, 1.0, -0.0L, Match::kExact},
    {kSpline36, 0, 1.5, -9.0L / 76.0L, Match::kRounding},
    {kSpline36, 0, -1.5, -9.0L / 76.0L, Match::kRounding},
    {kSpline36, 0, 2.0, 0.0L, Match::kExact},
    {kSpline36, 0, 2.5, 3.0L / 152.0L, Match::kExact},
    {kSpline36, 0, -2.5, 3.0L / 152.0L, Match::kExact},
    {kSpline36, 0, 3.0, 0.0L, Match::kExact},
    {kSpline36, 0, 7.0, 0.0L, Match::kExact},
    {kSpline36, 0, kNaN, 0.0L, Match::kExact},
    {kSpline36, 9, 0.5, 91.0L / 152.0L, Match::kExact},

    // Bicubic at the default (b = 0, c = 1/2: Catmull-Rom) and at -4 (the
    // cubic B-spline, b = 1, c = 0).
    {kBicubic, 2, 0.0, 1.0L, Match::kExact},
    {kBicubic, 2, 0.5, 9.0L / 16.0L, Match::kExact},
    {kBicubic, 2, 1.0, 0.0L, Match::kExact},
    {kBicubic, 2, 1.5, -1.0L / 16.0L, Match::kExact},
    {kBicubic, 2, -1.5, -1.0L / 16.0L, Match::kExact},
    {kBicubic, 2, 2.0, 0.0L, Match::kExact},
    {kBicubic, 2, kNaN, 0.0L, Match::kExact},
    {kBicubic, -4, 0.0, 2.0L / 3.0L, Match::kExact},
    {kBicubic, -4, 0.5, 23.0L / 48.0L, Match::kExact},
    {kBicubic, -4, 1.0, 1.0L / 6.0L, Match::kExact},
    {kBicubic, -4, -1.0, 1.0L / 6.0L, Match::kExact},
    {kBicubic, -4, 1.5, 1.0L / 48.0L, Match::kExact},
    {kBicubic, -4, 2.0, 0.0L, Match::kExact},
    // Outside the range nothing is rejected: p = 9 has b = 0, p = -5 has
    // c = -1/12 and b = 7/6.
    {kBicubic, 9, 0.0, 1.0L, Match::kExact},
    {kBicubic, -5, 0.0, 11.0L / 18.0L, Match::kRounding},
    {kBicubic, -5, 1.0, 7.0L / 36.0L, Match::kRounding},
    {kBicubic, -5, 2.0, 0.0L, Match::kExact},

    // Gaussian: exp(-200a^2/p^2) - exp(-200r^2/p^2), 0 from r outward.
    {kGaussian, 12, 0.0, 1.0L - std::exp(-50.0L / 9.0L), Match::kRounding},
    {kGaussian, 12, 1.0, std::exp(-25.0L / 18.0L) - std::exp(-50.0L / 9.0L), Match::kRounding},
    {kGaussian, 12, 2.0, 0.0L, Match::kExact},
    {kGaussian, 12, -2.0, 0.0L, Match::kExact},
    {kGaussian, 12, 2.5, 0.0L, Match::kExact},
    {kGaussian, 12, kNaN, 0.0L, Match::kExact},
    {kGaussian, 6, 0.5, std::exp(-25.0L / 18.0L) - std::exp(-50.0L / 9.0L), Match::kRounding},
    {kGaussian, 18, 1.5, std::exp(-25.0L / 18.0L) - std::exp(-50.0L / 9.0L), Match::kRounding},
    {kGaussian, 24, 2.0, std::exp(-25.0L / 18.0L) - std::exp(-50.0L / 9.0L), Match::kRounding},
    {kGaussian, 1, 0.0, 1.0L - std::exp(-200.0L), Match::kRounding},
    {kGaussian, 1, 0.125, std::exp(-3.125L) - std::exp(-200.0L), Match::kRounding},
    {kGaussian, 1, 1.0, 0.0L, Match::kExact},
    {kGaussian, 7, 1.0, std::exp(-200.0L / 49.0L) - std::exp(-800.0L / 49.0L), Match::kRounding},
    {kGaussian, 7, 0.0, 1.0L - std::exp(-800.0L / 49.0L), Match::kRounding},
    // p = 0 divides by zero in create: k is infinite, edgeValue 0.
    {kGaussian, 0, 0.5, 0.0L, Match::kExact},
    {kGaussian, 0, 1.0, 0.0L, Match::kExact},
    {kGaussian, -11, 0.5, std::exp(-200.0L * 0.25L / 121.0L) - std::exp(-200.0L / 121.0L),
     Match::kRounding},
};

TEST(KernelValues, KnownPoints) {
    for (const ValueCase &c : kCases) {
        const WindowFuncPluginInfo &record = Record(c.row);
        SCOPED_TRACE(::testing::Message() << record.name << " p=" << c.param << " x=" << c.x);
        const Kernel kernel(record, static_cast<std::int16_t>(c.param));
        ASSERT_TRUE(kernel.valid());
        const double got = kernel(c.x);
        const auto want = static_cast<double>(c.expected);
        if (c.match == Match::kExact) {
            EXPECT_EQ(Bits(got), Bits(want)) << got << " vs " << want;
        } else {
            EXPECT_LE(UlpDistance(got, want), wftest::kRoundingUlps) << got << " vs " << want;
        }
    }
}

TEST(KernelValues, SincThresholdIsExclusive) {
    // 2^-52 itself goes through the formula, so the result is the formula's,
    // within rounding of 1 and not the shortcut. Just below it is exactly 1.
    for (const char *row : {kLanczos, kBlackmanSinc}) {
        for (const std::int16_t n : wftest::OfferedParams(Record(row))) {
            const Kernel kernel(Record(row), n);
            EXPECT_EQ(Bits(kernel(kBelowTiny)), Bits(1.0));
            EXPECT_EQ(Bits(kernel(-kBelowTiny)), Bits(1.0));
            const double at = kernel(kTiny);
            EXPECT_LE(UlpDistance(at, 1.0), wftest::kRoundingUlps) << n;
            EXPECT_EQ(Bits(kernel(-kTiny)), Bits(at));
        }
    }
}

TEST(KernelValues, SincIsNearZeroAtInnerIntegers) {
    // sin of a rounded multiple of pi: zero up to rounding, not exactly.
    for (const char *row : {kLanczos, kBlackmanSinc}) {
        for (const std::int16_t n : wftest::OfferedParams(Record(row))) {
            const Kernel kernel(Record(row), n);
            for (int k = 1; k < n; ++k) {
                EXPECT_LT(std::fabs(kernel(k)), 1e-15)
                    << Record(row).name << " n=" << n << " x=" << k;
            }
        }
    }
}

TEST(KernelValues, BilinearPropagatesNaN) {
    const Kernel kernel(Record(kBilinear), 0);
    EXPECT_TRUE(std::isnan(kernel(kNaN)));
}

TEST(KernelValues, GaussianWithZeroBlurIsNaNAtTheCentre) {
    const Kernel kernel(Record(kGaussian), 0);
    EXPECT_EQ(kernel.radius(), 1);
    EXPECT_TRUE(std::isnan(kernel(0.0)));
}

TEST(KernelValues, GaussianIsTinyButPositiveJustInsideTheRadius) {
    for (const std::int16_t p : wftest::OfferedParams(Record(kGaussian))) {
        const Kernel kernel(Record(kGaussian), p);
        const double r = kernel.radius();
        const double inside = kernel(std::nextafter(r, 0.0));
        EXPECT_GE(inside, 0.0) << p;
        EXPECT_LT(inside, 1e-9) << p;
    }
}

// Bicubic's b for p, in long double. Evaluated by the compiler: at run time
// long double arithmetic is the x87's and follows its precision control,
// which the Windows suites lower to 53 and 24 bits.
constexpr long double BicubicB(int p) {
    const long double c = (p + 4) / 12.0L;
    return std::max(0.0L, 1.0L - 2.0L * c);
}

// Bicubic's value at 0 is 1 - b/3 and at 1 is b/6, with b and c from p. At
// 1 the second piece sums four terms of up to 16 in magnitude, so the
// rounding there is absolute, not relative.
TEST(KernelValues, BicubicFollowsItsParameterLine) {
    struct Expected {
        double atZero;
        double atOne;
    };
    constexpr auto kExpected = [] {
        std::array<Expected, 13> expected{};
        for (int p = -4; p <= 8; ++p) {
            expected[static_cast<std::size_t>(p + 4)] = {
                static_cast<double>(1.0L - BicubicB(p) / 3.0L),
                static_cast<double>(BicubicB(p) / 6.0L)};
        }
        return expected;
    }();
    for (int p = -4; p <= 8; ++p) {
        const Expected &want = kExpected[static_cast<std::size_t>(p + 4)];
        const Kernel kernel(Record(kBicubic), static_cast<std::int16_t>(p));
        SCOPED_TRACE(p);
        EXPECT_EQ(kernel.radius(), 2);
        if (p >= 2) {
            EXPECT_EQ(Bits(kernel(0.0)), Bits(1.0)); // b is exactly 0
        }
        EXPECT_LE(UlpDistance(kernel(0.0), want.atZero), wftest::kRoundingUlps);
        EXPECT_NEAR(kernel(1.0), want.atOne, 1e-14);
        EXPECT_EQ(Bits(kernel(-1.0)), Bits(kernel(1.0)));
        EXPECT_GE(kernel(0.999999), kernel(1.0) - 1e-5); // continuous at 1
        EXPECT_LE(kernel(0.999999), kernel(1.0) + 1e-5);
    }
}

} // namespace
