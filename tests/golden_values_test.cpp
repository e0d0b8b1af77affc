// This build's kernels against the golden table (golden/make_golden_table.cpp):
// every row, every parameter it offers, over a shared set of distances. The
// plug-in's values are its formulas with each basic operation in IEEE double
// and sin, cos and exp correctly rounded, so every target gives the same bits
// in every floating-point state of its host; nothing here allows an ulp of
// difference.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "support/plugin_under_test.h"

namespace {

using wftest::Bits;
using wftest::FromBits;
using wftest::Kernel;

struct GoldenValue {
    const char *name;
    std::int16_t param;
    std::uint64_t x;
    std::uint64_t value;
};

constexpr GoldenValue kGolden[] = {
#include "golden/kernel_golden_values.inc"
};

TEST(GoldenValues, EveryValueMatchesToTheBit) {
    std::map<std::pair<std::string, std::int16_t>, std::unique_ptr<Kernel>> kernels;
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> tally; // compared, differing
    for (const GoldenValue &golden : kGolden) {
        auto &kernel = kernels[{golden.name, golden.param}];
        if (!kernel) {
            kernel = std::make_unique<Kernel>(wftest::Record(golden.name), golden.param);
            ASSERT_TRUE(kernel->valid());
        }
        const double x = FromBits(golden.x);
        const double got = (*kernel)(x);
        auto &[compared, differing] = tally[golden.name];
        ++compared;
        if (Bits(got) != golden.value) {
            ++differing;
            ADD_FAILURE() << golden.name << " p=" << golden.param << " x=" << std::hexfloat << x
                          << ": " << got << " instead of " << FromBits(golden.value);
        }
    }
    for (const auto &[name, counts] : tally) {
        std::printf("%-12s %6" PRIu64 " values compared, %" PRIu64 " differing\n", name.c_str(),
                    counts.first, counts.second);
    }
}

} // namespace
