// The thread pool: every chunk of a loop runs once, an exception on any
// thread reaches the caller and stops the loop, a crew never grows past its
// size, and crews inside crews share the pool's threads instead of
// multiplying them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "parallel.h"

namespace wfhost::test {
namespace {

TEST(ParallelFor, RunsEveryIndexOnceInChunksOfTheSizeAsked) {
    const struct {
        int count, chunk;
        unsigned threads;
    } cases[] = {{0, 4, 3}, {1, 1, 8}, {10, 3, 4}, {1000, 7, 0}, {64, 64, 5}, {50, 0, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " in chunks of " + std::to_string(c.chunk) + " on " +
                     std::to_string(c.threads));
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(c.count));
        std::atomic<bool> badChunk{false};
        ParallelFor(c.count, c.chunk, c.threads, [&](int begin, int end) {
            const int chunk = std::max(c.chunk, 1);
            if (begin % chunk != 0 || end - begin > chunk || end <= begin || end > c.count) {
                badChunk = true;
            }
            for (int i = begin; i < end; ++i) {
                ++seen[static_cast<std::size_t>(i)];
            }
        });
        EXPECT_FALSE(badChunk);
        for (std::size_t i = 0; i < seen.size(); ++i) {
            ASSERT_EQ(seen[i].load(), 1) << "index " << i;
        }
    }
}

TEST(ParallelFor, CarriesTheFirstExceptionToTheCallerAndStops) {
    for (const unsigned threads : {1U, 6U}) {
        SCOPED_TRACE(threads);
        std::atomic<int> ran{0};
        try {
            ParallelFor(100000, 1, threads, [&](int begin, int) {
                ++ran;
                if (begin == 20) {
                    throw std::runtime_error("chunk 20 failed");
                }
                // Long enough that the other threads cannot finish every
                // chunk while the one that fails waits for a core.
                std::this_thread::sleep_for(std::chrono::microseconds(5));
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error &error) {
            EXPECT_STREQ(error.what(), "chunk 20 failed");
        }
        EXPECT_LT(ran.load(), 100000) << "chunks went on being handed out after the failure";
    }
}

TEST(Crew, RecruitsNoMoreHelpersThanItsSize) {
    for (const unsigned size : {1U, 3U}) {
        SCOPED_TRACE(size);
        std::atomic<int> members{0};
        std::atomic<int> accepted{0};
        Crew *self = nullptr;
        Crew crew(size, [&] {
            if (members++ == 0) {
                for (int i = 0; i < 5; ++i) {
                    accepted += self->recruit() ? 1 : 0;
                }
                // Wait for the helpers, so that none is withdrawn.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (members.load() < static_cast<int>(size) &&
                       std::chrono::steady_clock::now() < until) {
                    std::this_thread::yield();
                }
            }
        });
        self = &crew;
        crew.run();
        EXPECT_EQ(accepted.load(), static_cast<int>(size) - 1);
        EXPECT_EQ(members.load(), static_cast<int>(size));
    }
}

TEST(Crew, ExceptionOfAHelperReachesTheCaller) {
    std::atomic<int> members{0};
    Crew *self = nullptr;
    Crew crew(2, [&] {
        if (members++ == 0) {
            self->recruit();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (members.load() < 2 && std::chrono::steady_clock::now() < until) {
                std::this_thread::yield();
            }
            return;
        }
        throw std::runtime_error("the helper failed");
    });
    self = &crew;
    EXPECT_THROW(
        {
            try {
                crew.run();
            } catch (const std::runtime_error &error) {
                EXPECT_STREQ(error.what(), "the helper failed");
                throw;
            }
        },
        std::runtime_error);
}

// Loops inside a loop, as a batch runs files and each file runs its
// passes: however they nest, no more threads work at once than the
// largest count asked for. Run in a process of its own, so that no pool
// threads started by other tests are there.
TEST(Crew, NestedLoopsShareThePoolsThreads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<int> active{0};
            std::atomic<int> most{0};
            ParallelFor(12, 1, 3, [&](int, int) {
                ParallelFor(40, 1, 3, [&](int, int) {
                    const int now = ++active;
                    int seen = most.load();
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    --active;
                });
            });
            std::exit(most.load() <= 3 && most.load() >= 2 ? 0 : 10 + most.load());
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace wfhost::test
