#include "temporary_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace wfhost {

// The signal handler walks a list of slots that is only ever prepended to
// and never freed, and claims a slot's path by moving its state from Ready
// to Removing; a thread reuses a slot only after taking it from Free. So the
// handler never reads a path that is being written, and never touches
// memory that has been released.
struct TemporaryFileSlot {
    enum State : int { Free, Writing, Ready, Removing };
    static_assert(std::atomic<int>::is_always_lock_free,
                  "the signal handler needs lock-free atomics");

    std::atomic<int> state{Writing};
    TemporaryFileSlot *next = nullptr;
    std::size_t capacity = 0;
    std::unique_ptr<char[]> path;
};

namespace {

using Slot = TemporaryFileSlot;

std::atomic<Slot *> gSlots{nullptr};

constexpr int kCleanupSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};

extern "C" void RemoveTemporaryFilesAndResignal(int signal) {
    const int savedErrno = errno;
    RemoveTemporaryFiles();
    errno = savedErrno;
    // SA_RESETHAND has restored the default action, and the signal stays
    // blocked until this handler returns: then it ends the process as it
    // would have without us.
    raise(signal);
}

void InstallHandlers() {
    for (const int signal : kCleanupSignals) {
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) {
            continue; // ignored, or someone else's handler: leave it
        }
        struct sigaction action {};
        action.sa_handler = RemoveTemporaryFilesAndResignal;
        sigemptyset(&action.sa_mask);
        for (const int other : kCleanupSignals) {
            sigaddset(&action.sa_mask, other);
        }
        action.sa_flags = static_cast<int>(SA_RESETHAND);
        sigaction(signal, &action, nullptr);
    }
}

Slot *ClaimSlot(std::size_t needed) {
    for (Slot *slot = gSlots.load(std::memory_order_acquire); slot != nullptr; slot = slot->next) {
        int expected = Slot::Free;
        if (slot->capacity >= needed &&
            slot->state.compare_exchange_strong(expected, Slot::Writing)) {
            return slot;
        }
    }
    auto *slot = new Slot; // never freed: the handler may walk it at any time
    slot->capacity = std::max<std::size_t>(needed, 256);
    slot->path = std::make_unique<char[]>(slot->capacity);
    slot->next = gSlots.load(std::memory_order_relaxed);
    while (!gSlots.compare_exchange_weak(slot->next, slot, std::memory_order_release,
                                         std::memory_order_relaxed)) {
    }
    return slot;
}

} // namespace

void RemoveTemporaryFiles() noexcept {
    for (Slot *slot = gSlots.load(std::memory_order_acquire); slot != nullptr; slot = slot->next) {
        int expected = Slot::Ready;
        if (slot->state.compare_exchange_strong(expected, Slot::Removing)) {
            unlink(slot->path.get());
        }
    }
}

TemporaryFileGuard::TemporaryFileGuard(const std::string &path) {
    static std::once_flag installed;
    std::call_once(installed, InstallHandlers);
    slot_ = ClaimSlot(path.size() + 1);
    std::memcpy(slot_->path.get(), path.c_str(), path.size() + 1);
    slot_->state.store(Slot::Ready, std::memory_order_release);
}

TemporaryFileGuard::~TemporaryFileGuard() {
    int expected = Slot::Ready;
    // Failing means a handler is removing the file and the process is ending.
    if (slot_->state.compare_exchange_strong(expected, Slot::Writing)) {
        slot_->state.store(Slot::Free, std::memory_order_release);
    }
}

} // namespace wfhost
