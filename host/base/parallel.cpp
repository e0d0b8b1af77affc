#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

namespace wfhost {

unsigned AvailableCores() {
    // The set may be larger than a cpu_set_t on very large machines: grow it
    // until the kernel accepts it.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t *set = CPU_ALLOC(static_cast<std::size_t>(cpus));
        if (set == nullptr) {
            break;
        }
        const std::size_t size = CPU_ALLOC_SIZE(static_cast<std::size_t>(cpus));
        const bool known = sched_getaffinity(0, size, set) == 0;
        const int count = known ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (known) {
            return static_cast<unsigned>(std::max(count, 1));
        }
        if (errno != EINVAL) {
            break;
        }
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

unsigned ResolveThreadCount(unsigned requested) {
    return requested != 0 ? requested : AvailableCores();
}

void ParallelFor(int count, int chunk, unsigned threads,
                 const std::function<void(int begin, int end)> &body) {
    if (count <= 0) {
        return;
    }
    chunk = std::max(chunk, 1);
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
