// Replacement malloc family for this test process that forwards to glibc and,
// while a HeapWatch is alive, counts every call it sees, from this executable
// and from any library loaded into it, and the bytes the calls hold. It can
// also make the next allocation fail, as an exhausted heap would. Linked into
// a test program, it replaces malloc for the whole process (glibc on Linux,
// no sanitizers).
#ifndef WINDOWFUNCS_STRESS_COUNTING_MALLOC_H
#define WINDOWFUNCS_STRESS_COUNTING_MALLOC_H

#include <cstddef>

namespace stress {

struct HeapCalls {
    long allocations = 0; // malloc, calloc, realloc, aligned and memalign calls
    long releases = 0;    // free of a non-null pointer (realloc counts as both)
    const void *lastAllocated = nullptr;
    const void *lastReleased = nullptr;
    // The most bytes (as malloc_usable_size gives them) that the blocks
    // allocated during the watch, less those released, held at once.
    long long peakBytes = 0;
};

// Counts the heap calls made during its lifetime, on every thread; one at a
// time.
class HeapWatch {
public:
    HeapWatch();
    ~HeapWatch();
    HeapWatch(const HeapWatch &) = delete;
    HeapWatch &operator=(const HeapWatch &) = delete;

    // The calls seen so far.
    HeapCalls calls() const;
    // The next allocation returns null with errno ENOMEM.
    void failNextAllocation();
};

// The heap calls made by calls(), optionally with its first allocation
// refused.
template <typename Calls>
HeapCalls CountHeapCalls(Calls &&calls, bool refuseFirst = false) {
    HeapWatch watch;
    if (refuseFirst) {
        watch.failNextAllocation();
    }
    calls();
    return watch.calls();
}

} // namespace stress

#endif
