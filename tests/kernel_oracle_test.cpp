// Every kernel value against its formula evaluated step by step: the
// plug-in's own formulas (src/kernels) compiled into this test, each basic
// operation in IEEE double, with sin, cos and exp correctly rounded by MPFR.
// The plug-in promises exactly these bits, so every value must match: for
// every row of the catalogue (found by name), every parameter it offers, and
// every distance on a grid of 1/1024 from one past the radius on one side to
// one past it on the other. A plug-in whose own sin, cos or exp misrounds, or
// whose build reorders or fuses an operation, fails here; the test
// oracle_rejects_reordered_kernels runs this one against a plug-in built
// with one operation of each kernel reordered (reordered_kernels.cmake), and
// the golden table pins the order of the formulas themselves.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "mpfr_oracle.h"
#include "support/kernel_formulas.h"
#include "support/plugin_under_test.h"

namespace {

using wftest::Bits;
using wftest::Function;

struct MpfrMaths {
    static double Sin(double x) { return wftest::CorrectlyRounded(Function::kSin, x); }
    static double Cos(double x) { return wftest::CorrectlyRounded(Function::kCos, x); }
    static double Exp(double x) { return wftest::CorrectlyRounded(Function::kExp, x); }
};

constexpr int kStepsPerSpacing = 1024;
constexpr std::uint64_t kShownPerRow = 10;

TEST(KernelOracle, EveryValueIsTheFormulaWithCorrectlyRoundedFunctions) {
    std::uint64_t compared = 0;
    std::uint64_t differing = 0;
    for (const WindowFuncPluginInfo *record : wftest::Plugin().catalogue()) {
        const wftest::Formula formula = wftest::FormulaOf<MpfrMaths>(record->name);
        ASSERT_NE(formula, nullptr) << "no formula for the row " << record->name;
        std::uint64_t rowCompared = 0;
        std::uint64_t rowDiffering = 0;
        for (const std::int16_t p : wftest::OfferedParams(*record)) {
            const wftest::Kernel kernel(*record, p);
            ASSERT_TRUE(kernel.valid());
            const int last = (kernel.radius() + 1) * kStepsPerSpacing;
            for (int i = -last; i <= last; ++i) {
                const double x = static_cast<double>(i) / kStepsPerSpacing;
                const double got = kernel(x);
                const double want = formula(x, p);
                ++rowCompared;
                if (Bits(got) != Bits(want) && ++rowDiffering <= kShownPerRow) {
                    ADD_FAILURE() << record->name << " p=" << p << " x=" << x << ": " << got
                                  << " instead of " << want;
                }
            }
        }
        std::printf("%-12s %8" PRIu64 " values, %" PRIu64 " differing\n", record->name, rowCompared,
                    rowDiffering);
        EXPECT_EQ(rowDiffering, 0u) << record->name << " (the first " << kShownPerRow
                                    << " differing values are shown above)";
        compared += rowCompared;
        differing += rowDiffering;
    }
    std::printf("%-12s %8" PRIu64 " values, %" PRIu64 " differing\n", "all", compared, differing);
}

} // namespace
