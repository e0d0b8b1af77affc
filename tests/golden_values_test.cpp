// This build's kernels against the golden table: the values of the x86-64
// Linux build over a shared set of distances (golden/make_golden_table.cpp).
//
// Kernels of pure arithmetic must give the same bits on every platform.
// Kernels built on sine, cosine and exponential agree to within rounding,
// since another C runtime may round those differently:
// - Lanczos and BlackmanSinc to 2 ulps of the value, except next to a nonzero
//   integer distance. There the value is the sine of a rounded multiple of pi,
//   zero up to rounding (about 1e-17), and a runtime that reduces such an
//   argument with a shorter pi (the x87 fsin's 66 bits) differs from glibc in
//   relative terms though not in absolute ones: an absolute bound holds there.
// - Gaussian to 2 ulps of its larger term: the value is exp(-q^2 k) minus the
//   edge height exp(-4k), and near the cut that difference cancels, so an exp
//   rounded one unit differently moves the value by many of its own ulps.
//
// The Windows builds run these once more with the x87 precision control at
// 53 bits (x87_precision.cpp), in which the mingw-w64 runtime's x87-based
// exp rounds less well.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "support/plugin_under_test.h"

namespace {

using wftest::Bits;
using wftest::Kernel;
using wftest::Row;
using wftest::UlpDistance;

struct GoldenValue {
    std::uint32_t row;
    std::int16_t param;
    std::uint64_t x;
    std::uint64_t value;
};

constexpr GoldenValue kGolden[] = {
#include "golden/kernel_golden_values.inc"
};

// Far below the ~1e-17 that the formula itself gives at an integer distance,
// and far above the largest difference measured between runtimes (~1e-21).
constexpr double kNearZeroAbsolute = 0x1p-60;

double FromBits(std::uint64_t bits) {
    return std::bit_cast<double>(bits);
}

double Ulp(double value) {
    const double magnitude = std::fabs(value);
    return std::nextafter(magnitude, INFINITY) - magnitude;
}

// Within a few ulps of a nonzero integer.
bool NextToNonzeroInteger(double x) {
    const double nearest = std::round(x);
    return nearest != 0.0 && std::fabs(x - nearest) <= 4 * Ulp(x);
}

enum class Rule { kBits, kSinc, kGaussian };

Rule RuleOf(std::uint32_t row) {
    const std::string name = Row(row).name;
    if (name == "Lanczos" || name == "BlackmanSinc") {
        return Rule::kSinc;
    }
    if (name == "Gaussian") {
        return Rule::kGaussian;
    }
    return Rule::kBits;
}

// One state per (row, parameter) of the table, made on first use.
class GoldenStates {
public:
    const Kernel &get(std::uint32_t row, std::int16_t param) {
        auto &slot = kernels_[{row, param}];
        if (!slot) {
            slot = std::make_unique<Kernel>(Row(row), param);
        }
        return *slot;
    }

private:
    std::map<std::pair<std::uint32_t, std::int16_t>, std::unique_ptr<Kernel>> kernels_;
};

TEST(GoldenValues, PureArithmeticKernelsMatchToTheBit) {
    GoldenStates states;
    int compared = 0;
    for (const GoldenValue &golden : kGolden) {
        if (RuleOf(golden.row) != Rule::kBits) {
            continue;
        }
        const double x = FromBits(golden.x);
        const double got = states.get(golden.row, golden.param)(x);
        EXPECT_EQ(Bits(got), golden.value)
            << Row(golden.row).name << " p=" << golden.param << " x=" << x << ": " << got << " vs "
            << FromBits(golden.value);
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

// The worst difference of one kind, and where it was seen.
struct Worst {
    double amount = 0;
    const GoldenValue *at = nullptr;
    void note(double candidate, const GoldenValue &golden) {
        if (at == nullptr || candidate > amount) {
            amount = candidate;
            at = &golden;
        }
    }
    void print(const char *row, const char *what) const {
        if (at != nullptr) {
            std::printf("%-12s %-38s %.3g (p=%d x=%.17g)\n", row, what, amount, at->param,
                        FromBits(at->x));
        }
    }
};

TEST(GoldenValues, TranscendentalKernelsAgreeToWithinRounding) {
    GoldenStates states;
    std::map<std::uint32_t, Worst> valueUlps, termUlps, nearZeroAbsolute;
    for (const GoldenValue &golden : kGolden) {
        const Rule rule = RuleOf(golden.row);
        if (rule == Rule::kBits) {
            continue;
        }
        const Kernel &kernel = states.get(golden.row, golden.param);
        const double x = FromBits(golden.x);
        const double want = FromBits(golden.value);
        const double got = kernel(x);
        const auto where = ::testing::Message() << Row(golden.row).name << " p=" << golden.param
                                                << " x=" << x << ": " << got << " vs " << want;
        ASSERT_EQ(std::isnan(got), std::isnan(want)) << where;
        if (rule == Rule::kSinc && NextToNonzeroInteger(x)) {
            const double difference = std::fabs(got - want);
            nearZeroAbsolute[golden.row].note(difference, golden);
            EXPECT_LE(difference, kNearZeroAbsolute) << where;
            continue;
        }
        const auto ulps = static_cast<double>(UlpDistance(got, want));
        valueUlps[golden.row].note(ulps, golden);
        if (rule == Rule::kSinc) {
            EXPECT_LE(ulps, wftest::kRoundingUlps) << where;
        } else {
            // The value is exp(-q^2 k) - edge; 1 - value(0) is the edge
            // height exactly, so value + edge is the larger exp term.
            const double edge = 1.0 - kernel(0.0);
            const double termScale = Ulp(std::fabs(want) + edge);
            const double inTermUlps = std::fabs(got - want) / termScale;
            termUlps[golden.row].note(inTermUlps, golden);
            EXPECT_LE(inTermUlps, static_cast<double>(wftest::kRoundingUlps)) << where;
        }
    }
    // The measured worst cases, for the record of each platform's runtime.
    for (const auto &[row, worst] : valueUlps) {
        worst.print(Row(row).name, "worst, ulps of the value:");
    }
    for (const auto &[row, worst] : termUlps) {
        worst.print(Row(row).name, "worst, ulps of the larger exp term:");
    }
    for (const auto &[row, worst] : nearZeroAbsolute) {
        worst.print(Row(row).name, "worst next to an integer, absolute:");
    }
}

} // namespace
