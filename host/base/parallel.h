// Work shared among threads. The process keeps one pool of worker threads,
// started only when work asks for them and kept for the next piece of
// work. Every piece of work runs on the thread that asks for it, which
// recruits helpers from the pool one at a time while there is more for
// them to do: a thread is woken only for work it can take, and a small
// piece of work never wakes the whole machine. An exception thrown on any
// thread reaches the caller.
#ifndef WFHOST_PARALLEL_H
#define WFHOST_PARALLEL_H

#include <functional>
#include <memory>

namespace wfhost {

// The cores this process may run on: its affinity mask (so that under
// `taskset -c 0,1` it is 2), or every hardware thread where that is unknown.
unsigned AvailableCores();

// 0 means one thread per available core.
unsigned ResolveThreadCount(unsigned requested);

// One body of work run by the calling thread and by the helpers it
// recruits from the pool. Each thread that joins runs `body` once; the
// members share the work through whatever state the body reaches.
class Crew {
public:
    // At most `size` threads run `body`, the caller included (0: one per
    // available core).
    Crew(unsigned size, std::function<void()> body);
    // Withdraws the helpers that have not started and waits for the rest,
    // if run() has not.
    ~Crew();
    Crew(const Crew &) = delete;
    Crew &operator=(const Crew &) = delete;

    // Asks the pool for one more thread to run the body, and returns true,
    // unless the crew is full or finishing. Never waits: the helper starts
    // when a pool thread is free, or never, if the crew finishes first. Any
    // member may call it.
    bool recruit();

    // Runs the body on the calling thread, then withdraws the helpers that
    // have not started and waits for those that have. Rethrows the first
    // exception that any member's body threw. Called once.
    void run();

    struct State;

private:
    void finish() noexcept;

    std::unique_ptr<State> state_;
};

// Runs body(begin, end) over [0, count) in chunks of `chunk`, handed out in
// order, on up to `threads` threads (0: one per available core); each
// thread that takes a chunk recruits the next while chunks are left. The
// first exception thrown stops the handing out and is rethrown.
void ParallelFor(int count, int chunk, unsigned threads,
                 const std::function<void(int begin, int end)> &body);

} // namespace wfhost

#endif
