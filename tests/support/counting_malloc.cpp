/*
 * Puts definitions of the malloc family in front of glibc's and passes each request on to the
 * matching __libc_ function. An allocation first goes through CountAllocation, which may refuse
 * it, then through Allocated, which records the result; a release goes through CountRelease before
 * the block is given back. The counters are process-wide atomics, so a HeapWatch holds no data
 * itself: its constructor resets and starts them, its destructor stops them.
 */
#include "counting_malloc.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <malloc.h>

extern "C" {
// glibc's own allocator under its internal names. The replacements below must call these, since a
// call to malloc from inside malloc would recurse.
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *pointer);
}

namespace {

// Relaxed atomics: the counters are only read after the watched calls return
// on the same thread, but other threads may allocate at any time.
std::atomic<bool> watching{false};
std::atomic<bool> failNext{false};
std::atomic<long> allocations{0};
std::atomic<long> releases{0};
std::atomic<const void *> lastAllocated{nullptr};
std::atomic<const void *> lastReleased{nullptr};
std::atomic<long long> heldBytes{0};
std::atomic<long long> peakBytes{0};

// fetch_add returns the old total, so adding bytes again gives the total this call produced. A
// failed exchange reloads peak, and the loop ends once another thread has stored a higher one.
// With 100 held and a peak of 120, adding 50 raises the peak to 150; releasing 50 then leaves it
// there.
void AddHeld(long long bytes) {
    const long long now = heldBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    long long peak = peakBytes.load(std::memory_order_relaxed);
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

// True when this allocation is to fail.
bool CountAllocation() {
    if (!watching.load(std::memory_order_relaxed)) {
        return false;
    }
    allocations.fetch_add(1, std::memory_order_relaxed);
    // The exchange reads and clears the flag in one step, so one request refuses one allocation
    // even when several threads allocate at once. The refused call has already been counted.
    return failNext.exchange(false, std::memory_order_relaxed);
}

void *Allocated(void *pointer) {
    if (watching.load(std::memory_order_relaxed)) {
        lastAllocated.store(pointer, std::memory_order_relaxed);
        if (pointer != nullptr) {
            AddHeld(static_cast<long long>(malloc_usable_size(pointer)));
        }
    }
    return pointer;
}

// Must run before the block is released, because malloc_usable_size needs a live block.
void CountRelease(void *pointer) {
    if (pointer != nullptr && watching.load(std::memory_order_relaxed)) {
        releases.fetch_add(1, std::memory_order_relaxed);
        lastReleased.store(pointer, std::memory_order_relaxed);
        AddHeld(-static_cast<long long>(malloc_usable_size(pointer)));
    }
}

void *Refused() {
    errno = ENOMEM;
    return nullptr;
}

} // namespace

extern "C" {

void *malloc(std::size_t size) noexcept {
    return CountAllocation() ? Refused() : Allocated(__libc_malloc(size));
}

void *calloc(std::size_t count, std::size_t size) noexcept {
    return CountAllocation() ? Refused() : Allocated(__libc_calloc(count, size));
}

void *realloc(void *pointer, std::size_t size) noexcept {
    if (CountAllocation()) {
        return Refused();
    }
    // Reached only when the call is not refused, so a refused realloc leaves the old block
    // untouched and uncounted. The size has to be read here, as the old block may be gone after
    // the next line.
    CountRelease(pointer);
    return Allocated(__libc_realloc(pointer, size));
}

void *aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    return CountAllocation() ? Refused() : Allocated(__libc_memalign(alignment, size));
}

void *memalign(std::size_t alignment, std::size_t size) noexcept {
    return CountAllocation() ? Refused() : Allocated(__libc_memalign(alignment, size));
}

int posix_memalign(void **result, std::size_t alignment, std::size_t size) noexcept {
    if (CountAllocation()) {
        // posix_memalign reports failure through its return value and leaves *result unwritten.
        return ENOMEM;
    }
    void *pointer = Allocated(__libc_memalign(alignment, size));
    if (pointer == nullptr) {
        return ENOMEM;
    }
    *result = pointer;
    return 0;
}

void free(void *pointer) noexcept {
    CountRelease(pointer);
    __libc_free(pointer);
}

} // extern "C"

namespace stress {

HeapWatch::HeapWatch() {
    allocations = 0;
    releases = 0;
    lastAllocated = nullptr;
    lastReleased = nullptr;
    heldBytes = 0;
    peakBytes = 0;
    failNext = false;
    // Set last, so that counting starts from cleared values.
    watching = true;
}

HeapWatch::~HeapWatch() {
    watching = false;
    // Drops a refusal that no allocation used up.
    failNext = false;
}

HeapCalls HeapWatch::calls() const {
    return {allocations.load(), releases.load(), lastAllocated.load(), lastReleased.load(),
            peakBytes.load()};
}

void HeapWatch::failNextAllocation() {
    failNext = true;
}

} // namespace stress
