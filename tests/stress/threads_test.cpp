// Many threads at once use the plug-in the way independent hosts would:
// each enumerates the catalogue, creates states of every row for every
// advertised parameter, evaluates them and one set of shared states, and
// destroys its own. Every value must equal, bit for bit, the one computed
// alone on one thread beforehand; built with ThreadSanitizer the run must
// also be free of races.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "support/plugin_under_test.h"

namespace {

constexpr int kRounds = 12;

// Distances across and beyond every support, negatives and the edges
// included, so every branch of every kernel runs.
std::vector<double> Distances() {
    std::vector<double> xs;
    for (int i = -100; i <= 100; ++i) {
        xs.push_back(i * 0.0913);
    }
    for (double x :
         {0.0, -0.0, 1.0, 2.0, 3.0, 4.0, 8.0, 0x1p-52, 0x1p-53,
          std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        xs.push_back(x);
        xs.push_back(-x);
    }
    return xs;
}

struct Case {
    const WindowFuncPluginInfo *row;
    std::int16_t param;
    std::int32_t radius;
    std::vector<std::uint64_t> bits; // evaluate at each distance
};

std::vector<std::uint64_t> Evaluate(const WindowFuncPluginInfo &row, const KernelState *state,
                                    const std::vector<double> &xs) {
    std::vector<std::uint64_t> bits;
    bits.reserve(xs.size());
    for (double x : xs) {
        bits.push_back(wftest::Bits(row.evaluate(x, state)));
    }
    return bits;
}

// Every row with every advertised parameter, computed on this thread alone.
std::vector<Case> ReferenceRun(const wfhost::Catalogue &catalogue, const std::vector<double> &xs) {
    std::vector<Case> cases;
    for (const WindowFuncPluginInfo *row : catalogue) {
        for (std::int16_t p : wftest::OfferedParams(*row)) {
            KernelState *state = row->create(p);
            cases.push_back({row, p, row->getRadius(state), Evaluate(*row, state, xs)});
            row->destroy(state);
        }
    }
    return cases;
}

struct SharedState {
    const Case *reference;
    KernelState *state;
};

TEST(Threads, ConcurrentUseGivesTheSingleThreadedValues) {
    const GetWindowFuncPluginInfoFn entry = wftest::Plugin().entryPoint();
    const std::vector<double> xs = Distances();
    const wfhost::Catalogue catalogue = wftest::Plugin().catalogue();
    const std::vector<Case> cases = ReferenceRun(catalogue, xs);
    ASSERT_FALSE(cases.empty());
    // Every index the catalogue has, and the first one past it (null).
    const auto rows = static_cast<std::uint32_t>(catalogue.size());

    // One state per row at its default parameter, read by every thread.
    std::vector<SharedState> shared;
    for (const Case &c : cases) {
        const bool isDefault = c.row->paramName == nullptr || c.param == c.row->paramDefault;
        if (isDefault) {
            shared.push_back({&c, c.row->create(c.param)});
            ASSERT_NE(shared.back().state, nullptr);
        }
    }
    ASSERT_EQ(shared.size(), catalogue.size());

    const unsigned threadCount =
        std::max(8u, std::min(32u, 2 * std::thread::hardware_concurrency()));
    std::barrier start(static_cast<std::ptrdiff_t>(threadCount));
    std::atomic<long> catalogueMismatches{0};
    std::atomic<long> valueMismatches{0};
    std::atomic<long> nullStates{0};

    auto work = [&](unsigned id) {
        start.arrive_and_wait();
        std::vector<KernelState *> own(cases.size());
        for (int round = 0; round < kRounds; ++round) {
            for (std::uint32_t index = 0; index <= rows; ++index) {
                const WindowFuncPluginInfo *expected = index < rows ? catalogue[index] : nullptr;
                catalogueMismatches += entry(index) == expected ? 0 : 1;
            }
            catalogueMismatches += entry(0xFFFFFFFFu) == nullptr ? 0 : 1;
            // Each thread walks the cases from its own starting point, so
            // different parameters of one row are live at the same moment.
            const std::size_t offset = (id * 7 + static_cast<unsigned>(round)) % cases.size();
            for (std::size_t i = 0; i < cases.size(); ++i) {
                const Case &c = cases[(offset + i) % cases.size()];
                own[i] = c.row->create(c.param);
                nullStates += own[i] == nullptr ? 1 : 0;
            }
            for (std::size_t i = 0; i < cases.size(); ++i) {
                const Case &c = cases[(offset + i) % cases.size()];
                if (own[i] == nullptr) {
                    continue;
                }
                valueMismatches += c.row->getRadius(own[i]) == c.radius ? 0 : 1;
                valueMismatches += Evaluate(*c.row, own[i], xs) == c.bits ? 0 : 1;
                const SharedState &s = shared[(id + i) % shared.size()];
                valueMismatches +=
                    Evaluate(*s.reference->row, s.state, xs) == s.reference->bits ? 0 : 1;
            }
            for (std::size_t i = 0; i < cases.size(); ++i) {
                cases[(offset + i) % cases.size()].row->destroy(own[i]);
            }
        }
    };

    std::vector<std::thread> threads;
    for (unsigned id = 0; id < threadCount; ++id) {
        threads.emplace_back(work, id);
    }
    for (std::thread &t : threads) {
        t.join();
    }
    for (const SharedState &s : shared) {
        s.reference->row->destroy(s.state);
    }

    EXPECT_EQ(catalogueMismatches.load(), 0);
    EXPECT_EQ(nullStates.load(), 0);
    EXPECT_EQ(valueMismatches.load(), 0);
}

} // namespace
