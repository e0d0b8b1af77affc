// Every heap call the plug-in makes, counted through the replacement malloc
// family of this process: one block per create, released by destroy and by
// nothing else, and no heap use at all anywhere else.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "counting_malloc.h"
#include "support/plugin_under_test.h"

namespace {

using stress::HeapCalls;
using stress::HeapWatch;

std::vector<const WindowFuncPluginInfo *> Rows() {
    return wftest::Plugin().catalogue();
}

// The advertised parameters, plus values far outside every range: create
// does not check p, so its heap use must not depend on it either.
std::vector<std::int16_t> CreateParameters(const WindowFuncPluginInfo &row) {
    std::vector<std::int16_t> values = wftest::OfferedParams(row);
    values.insert(values.end(), {std::numeric_limits<std::int16_t>::min(), -1, 0, 25,
                                 std::numeric_limits<std::int16_t>::max()});
    return values;
}

TEST(Allocation, CatalogueIsComplete) {
    ASSERT_EQ(Rows().size(), 7u);
}

TEST(Allocation, CreateAllocatesOneBlockThatDestroyReleases) {
    for (const WindowFuncPluginInfo *row : Rows()) {
        for (std::int16_t p : CreateParameters(*row)) {
            SCOPED_TRACE(testing::Message() << row->name << " p=" << p);
            KernelState *state = nullptr;
            HeapCalls created;
            {
                HeapWatch watch;
                state = row->create(p);
                created = watch.calls();
            }
            ASSERT_NE(state, nullptr);
            EXPECT_EQ(created.allocations, 1);
            EXPECT_EQ(created.releases, 0);
            EXPECT_EQ(created.lastAllocated, state) << "the state is not the block itself";

            HeapCalls destroyed;
            {
                HeapWatch watch;
                row->destroy(state);
                destroyed = watch.calls();
            }
            EXPECT_EQ(destroyed.allocations, 0);
            EXPECT_EQ(destroyed.releases, 1);
            EXPECT_EQ(destroyed.lastReleased, state);
        }
    }
}

TEST(Allocation, EntryPointRadiusAndEvaluateTouchNoHeap) {
    const GetWindowFuncPluginInfoFn entry = wftest::Plugin().entryPoint();
    std::vector<double> xs;
    for (int i = -90; i <= 90; ++i) {
        xs.push_back(i * 0.1);
    }
    xs.insert(xs.end(), {0x1p-52, std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()});

    HeapCalls lookups;
    {
        HeapWatch watch;
        for (std::uint32_t index : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 0xFFFFFFFFu}) {
            static_cast<void>(entry(index));
        }
        lookups = watch.calls();
    }
    EXPECT_EQ(lookups.allocations, 0);
    EXPECT_EQ(lookups.releases, 0);

    for (const WindowFuncPluginInfo *row : Rows()) {
        for (std::int16_t p : wftest::OfferedParams(*row)) {
            SCOPED_TRACE(testing::Message() << row->name << " p=" << p);
            KernelState *state = row->create(p);
            ASSERT_NE(state, nullptr);
            HeapCalls queries;
            double sink = 0.0;
            {
                HeapWatch watch;
                sink += row->getRadius(state);
                for (double x : xs) {
                    sink += row->evaluate(x, state);
                }
                queries = watch.calls();
            }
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
        HeapCalls calls;
        {
            HeapWatch watch;
            row->destroy(nullptr);
            calls = watch.calls();
        }
        EXPECT_EQ(calls.allocations, 0);
        EXPECT_EQ(calls.releases, 0);
    }
}

TEST(Allocation, CreateReturnsNullWhenTheHeapRefuses) {
    for (const WindowFuncPluginInfo *row : Rows()) {
        SCOPED_TRACE(row->name);
        KernelState *state = nullptr;
        HeapCalls refused;
        {
            HeapWatch watch;
            watch.failNextAllocation();
            state = row->create(static_cast<std::int16_t>(row->paramDefault));
            refused = watch.calls();
        }
        EXPECT_EQ(state, nullptr);
        EXPECT_EQ(refused.allocations, 1) << "create retried or did not allocate";
        EXPECT_EQ(refused.releases, 0);

        // Once the heap recovers, create works again.
        state = row->create(static_cast<std::int16_t>(row->paramDefault));
        EXPECT_NE(state, nullptr);
        row->destroy(state);
    }
}

} // namespace
