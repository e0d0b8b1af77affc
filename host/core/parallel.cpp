/*
 * Splits a range into chunks that several threads, the caller among them, claim from a shared
 * atomic counter. The body may run on different chunks at once and in no fixed order. The first
 * exception is kept and rethrown on the calling thread once the others have joined.
 */
#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace wfhost {

unsigned ResolveThreadCount(unsigned requested) {
    if (requested != 0) {
        return requested;
    }
    // hardware_concurrency may return 0 when the count is unknown.
    return std::max(1U, std::thread::hardware_concurrency());
}

void ParallelFor(int count, int chunk, unsigned threads,
                 const std::function<void(int begin, int end)> &body) {
    if (count <= 0) {
        return;
    }
    chunk = std::max(chunk, 1);
    // Rounds up so the tail gets a chunk: 10 items in chunks of 4 give 0..4, 4..8 and 8..10, with
    // the end excluded.
    const int chunks = (count + chunk - 1) / chunk;
    const unsigned workers = std::min(ResolveThreadCount(threads), static_cast<unsigned>(chunks));
    std::atomic<int> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto work = [&] {
        try {
            for (int index = next.fetch_add(1); index < chunks; index = next.fetch_add(1)) {
                const int begin = index * chunk;
                body(begin, std::min(count, begin + chunk));
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureLock);
            if (!failure) {
                failure = std::current_exception();
            }
            // Moves the counter to the end so no new chunks are claimed; those already running
            // still finish.
            next.store(chunks);
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(workers - 1);
    for (unsigned i = 1; i < workers; ++i) {
        pool.emplace_back(work);
    }
    work();
    for (std::thread &thread : pool) {
        thread.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace wfhost
