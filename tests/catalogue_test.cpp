// The catalogue as a host sees it: records, labels, ranges, defaults and the
// radius rule of every row.
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/expected_catalogue.h"
#include "support/plugin_under_test.h"

namespace {

using wftest::Kernel;
using wftest::Plugin;
using wftest::Row;

using wftest::kExpectedCatalogue;

// The count comes from the expected table, not from the plug-in, so a row added or lost there
// fails the size check.
constexpr auto kRows = static_cast<std::uint32_t>(std::size(kExpectedCatalogue));

TEST(Catalogue, RowsMatchTheTable) {
    for (std::uint32_t index = 0; index < kRows; ++index) {
        SCOPED_TRACE(index);
        const wftest::ExpectedRecord &want = kExpectedCatalogue[index];
        const WindowFuncPluginInfo &got = Row(index);
        EXPECT_STREQ(got.name, want.name);
        // A null label marks a row without a parameter, and the record must then hold a null
        // pointer, not an empty string.
        if (want.labelBytes == nullptr) {
            EXPECT_EQ(got.paramName, nullptr);
        } else {
            // Stops the test here, since building a std::string from null is undefined.
            ASSERT_NE(got.paramName, nullptr);
            EXPECT_EQ(std::string(got.paramName), std::string(want.labelBytes));
        }
        EXPECT_EQ(got.paramMin, want.paramMin);
        EXPECT_EQ(got.paramMax, want.paramMax);
        EXPECT_EQ(got.paramDefault, want.paramDefault);
        EXPECT_NE(got.create, nullptr);
        EXPECT_NE(got.evaluate, nullptr);

        const Kernel kernel(got, static_cast<std::int16_t>(got.paramDefault));
        // The radius can be read only from a state that was created, hence ASSERT.
        ASSERT_TRUE(kernel.valid());
        EXPECT_EQ(kernel.radius(), want.radius(want.paramDefault));
    }
}

TEST(Catalogue, EnumerationEndsAfterTheLastRow) {
    EXPECT_EQ(Plugin().catalogue().size(), kRows);
    // kRows is the first index past the end; the two large values would turn negative if the index
    // were compared as a signed 32-bit number.
    for (const std::uint32_t index : {kRows, kRows + 1, 0x80000000U, 0xFFFFFFFFU}) {
        EXPECT_EQ(Plugin().entryPoint()(index), nullptr) << index;
    }
}

TEST(Catalogue, SameIndexGivesSamePointer) {
    for (std::uint32_t index = 0; index < kRows; ++index) {
        EXPECT_EQ(Plugin().entryPoint()(index), Plugin().entryPoint()(index));
    }
    // The records lie back to back in one array.
    EXPECT_EQ(Plugin().entryPoint()(kRows - 1) - Plugin().entryPoint()(0), kRows - 1);
}

TEST(Catalogue, EveryRowSharesGetRadiusAndDestroy) {
    const WindowFuncPluginInfo &first = Row(0);
    // The set drops duplicates, so its size reaches kRows only if no two rows share a create: one
    // shared pair among seven rows would leave six.
    std::set<WindowFuncCreate> creates;
    for (std::uint32_t index = 0; index < kRows; ++index) {
        EXPECT_EQ(Row(index).getRadius, first.getRadius) << index;
        EXPECT_EQ(Row(index).destroy, first.destroy) << index;
        creates.insert(Row(index).create);
    }
    EXPECT_NE(first.getRadius, nullptr);
    EXPECT_NE(first.destroy, nullptr);
    EXPECT_EQ(creates.size(), kRows);
}

TEST(Catalogue, DefaultLiesWithinRange) {
    for (const WindowFuncPluginInfo *record : Plugin().catalogue()) {
        EXPECT_LE(record->paramMin, record->paramDefault) << record->name;
        EXPECT_LE(record->paramDefault, record->paramMax) << record->name;
    }
}

TEST(Catalogue, DestroyIgnoresNull) {
    // There is no value to compare: the test passes if the call returns.
    Row(0).destroy(nullptr);
}

TEST(Catalogue, RadiusRuleOverRangeAndBeyond) {
    // One list serves every row, so some values lie inside a row's range, such as 0 for Bicubic;
    // repeats are harmless. 30 and 31 straddle a step of the Gaussian radius: 35 / 6 gives 5, 36 /
    // 6 gives 6.
    const int outside[] = {-32768, -100, -12, -11, -10, -6, -5, -1, 0, 25, 30, 31, 100, 32767};
    for (std::uint32_t index = 0; index < kRows; ++index) {
        const WindowFuncPluginInfo &record = Row(index);
        std::vector<int> params(std::begin(outside), std::end(outside));
        // Goes three steps past each end of the offered range: Lanczos, offered 1 to 8, is tried
        // from -2 to 11.
        for (int p = record.paramMin - 3; p <= record.paramMax + 3; ++p) {
            params.push_back(p);
        }
        for (const int p : params) {
            const Kernel kernel(record, static_cast<std::int16_t>(p));
            // Parameters outside the range must still create a state.
            ASSERT_TRUE(kernel.valid());
            EXPECT_EQ(kernel.radius(), kExpectedCatalogue[index].radius(p))
                << record.name << " p=" << p;
        }
    }
}

// Works through (p + 5) / 6 by hand, with a floor of 1: p = 6 gives 11 / 6 = 1 and p = 7 gives 12
// / 6 = 2, while p = -17 gives -2, raised to 1. For p = 32767 the sum 32772 no longer fits 16
// bits, so 5462 also shows that the addition is done in a wider type.
TEST(Catalogue, GaussianRadiusTruncatesTowardZero) {
    struct Case {
        int p;
        std::int32_t radius;
    };
    const Case cases[] = {{1, 1},  {6, 1},  {7, 2},  {12, 2}, {13, 3},  {18, 3},  {19, 4},
                          {24, 4}, {25, 5}, {-4, 1}, {-5, 1}, {-11, 1}, {-17, 1}, {32767, 5462}};
    for (const Case &c : cases) {
        // The row is looked up by name, so the cases do not depend on its place in the catalogue.
        const Kernel kernel(wftest::Record("Gaussian"), static_cast<std::int16_t>(c.p));
        EXPECT_EQ(kernel.radius(), c.radius) << "p=" << c.p;
    }
}

} // namespace
