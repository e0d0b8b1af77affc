// Every heap call the plug-in makes, counted through the replacement malloc
// family of this process: one block per create, released by destroy and by
// nothing else, and no heap use at all anywhere else.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "support/counting_malloc.h"
#include "support/plugin_under_test.h"

namespace {

using stress::CountHeapCalls;
using stress::HeapCalls;

wfhost::Catalogue Rows() {
    return wftest::Plugin().catalogue();
}

// The offered parameters, plus values far outside every range: create does
// not check p, so its heap use must not depend on it either.
std::vector<std::int16_t> CreateParameters(const WindowFuncPluginInfo &row) {
    std::vector<std::int16_t> values = wftest::OfferedParams(row);
    values.insert(values.end(), {std::numeric_limits<std::int16_t>::min(), -1, 0, 25,
                                 std::numeric_limits<std::int16_t>::max()});
    return values;
}

TEST(Allocation, CatalogueIsNotEmpty) {
    ASSERT_FALSE(Rows().empty());
}

TEST(Allocation, CreateAllocatesOneBlockThatDestroyReleases) {
    for (const WindowFuncPluginInfo *row : Rows()) {
        for (std::int16_t p : CreateParameters(*row)) {
            SCOPED_TRACE(testing::Message() << row->name << " p=" << p);
            KernelState *state = nullptr;
            const HeapCalls created = CountHeapCalls([&] { state = row->create(p); });
            ASSERT_NE(state, nullptr);
            EXPECT_EQ(created.allocations, 1);
            EXPECT_EQ(created.releases, 0);
            EXPECT_EQ(created.lastAllocated, state) << "the state is not the block itself";

            const HeapCalls destroyed = CountHeapCalls([&] { row->destroy(state); });
            EXPECT_EQ(destroyed.allocations, 0);
            EXPECT_EQ(destroyed.releases, 1);
            EXPECT_EQ(destroyed.lastReleased, state);
        }
    }
}

TEST(Allocation, EntryPointRadiusAndEvaluateTouchNoHeap) {
    const GetWindowFuncPluginInfoFn entry = wftest::Plugin().entryPoint();
    const auto rows = static_cast<std::uint32_t>(Rows().size());
    std::vector<double> xs;
    for (int i = -90; i <= 90; ++i) {
        xs.push_back(i * 0.1);
    }
    xs.insert(xs.end(), {0x1p-52, std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()});

    const HeapCalls lookups = CountHeapCalls([&] {
        // Every index the catalogue has, the first one past it, and the last.
        for (std::uint32_t index = 0; index <= rows; ++index) {
            static_cast<void>(entry(index));
        }
        static_cast<void>(entry(0xFFFFFFFFu));
    });
    EXPECT_EQ(lookups.allocations, 0);
    EXPECT_EQ(lookups.releases, 0);

    for (const WindowFuncPluginInfo *row : Rows()) {
        for (std::int16_t p : wftest::OfferedParams(*row)) {
            SCOPED_TRACE(testing::Message() << row->name << " p=" << p);
            KernelState *state = row->create(p);
            ASSERT_NE(state, nullptr);
            double sink = 0.0;
            const HeapCalls queries = CountHeapCalls([&] {
                sink += row->getRadius(state);
                for (double x : xs) {
                    sink += row->evaluate(x, state);
                }
            });
            row->destroy(state);
            EXPECT_EQ(queries.allocations, 0);
            EXPECT_EQ(queries.releases, 0);
            static_cast<void>(sink);
        }
    }
}

TEST(Allocation, DestroyOfNullReleasesNothing) {
    for (const WindowFuncPluginInfo *row : Rows()) {
        SCOPED_TRACE(row->name);
        const HeapCalls calls = CountHeapCalls([&] { row->destroy(nullptr); });
        EXPECT_EQ(calls.allocations, 0);
        EXPECT_EQ(calls.releases, 0);
    }
}

TEST(Allocation, CreateReturnsNullWhenTheHeapRefuses) {
    for (const WindowFuncPluginInfo *row : Rows()) {
        SCOPED_TRACE(row->name);
        const auto p = static_cast<std::int16_t>(row->paramDefault);
        KernelState *state = nullptr;
        const HeapCalls refused = CountHeapCalls([&] { state = row->create(p); }, true);
        EXPECT_EQ(state, nullptr);
        EXPECT_EQ(refused.allocations, 1) << "create retried or did not allocate";
        EXPECT_EQ(refused.releases, 0);

        // Once the heap recovers, create works again.
        state = row->create(p);
        EXPECT_NE(state, nullptr);
        row->destroy(state);
    }
}

} // namespace
