#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <sched.h>
#include <system_error>
#include <thread>
#include <utility>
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

// What a crew's members and the pool share. Every field is guarded by the
// pool's lock.
struct Crew::State {
    std::function<void()> body;
    unsigned helpers = 0;   // most helpers the crew may have
    unsigned recruited = 0; // helpers asked for so far
    unsigned queued = 0;    // asked for and not yet started
    unsigned working = 0;   // started and not yet done
    bool finishing = false; // the caller's own body has returned
    std::exception_ptr failure;
    std::condition_variable helpersDone;

    // Runs the body, keeping the first exception of any member.
    void runBody(std::unique_lock<std::mutex> &held);
};

namespace {

// The process's worker threads and the queue of helpers that crews have
// asked for. Threads are started when a helper is queued and none is
// idle, up to the most helpers any crew may have, and then kept until the
// process exits.
class Pool {
public:
    static Pool &instance() {
        static Pool pool;
        return pool;
    }

    Pool() = default;
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    // At exit the threads finish what they run and are joined, so that
    // nothing of theirs is left behind. One that is itself exiting (a
    // plug-in that called exit on a pool thread) cannot join itself: it is
    // let go.
    ~Pool() {
        {
            const std::lock_guard<std::mutex> held(lock);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread &thread : threads_) {
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();
            } else {
                thread.join();
            }
        }
    }

    std::mutex lock;

    // Queues one helper for `crew`; the caller holds `lock`.
    void enqueue(Crew::State &crew) {
        queue_.push_back(&crew);
        limit_ = std::max(limit_, crew.helpers);
        // An idle thread that was woken for an earlier helper is still
        // counted idle until it runs: only as many helpers as idle threads
        // can be served by waking one.
        if (idle_ >= queue_.size()) {
            wake_.notify_one();
            return;
        }
        if (threads_.size() < limit_) {
            try {
                threads_.emplace_back([this] { serve(); });
            } catch (const std::system_error &) {
                // No thread for it now: the helper waits for one that
                // frees up, or is withdrawn.
            }
        }
    }

    // Removes `crew`'s helpers that have not started; the caller holds
    // `lock`.
    void withdraw(Crew::State &crew) {
        const auto before = queue_.size();
        queue_.erase(std::remove(queue_.begin(), queue_.end(), &crew), queue_.end());
        crew.queued -= static_cast<unsigned>(before - queue_.size());
    }

private:
    void serve() {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            while (queue_.empty()) {
                if (stopping_) {
                    return;
                }
                ++idle_;
                wake_.wait(held);
                --idle_;
            }
            Crew::State &crew = *queue_.front();
            queue_.pop_front();
            --crew.queued;
            ++crew.working;
            crew.runBody(held);
            --crew.working;
            if (crew.working == 0 && crew.queued == 0) {
                crew.helpersDone.notify_all();
            }
        }
    }

    std::deque<Crew::State *> queue_;
    std::condition_variable wake_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    unsigned limit_ = 0;
    bool stopping_ = false;
};

} // namespace

void Crew::State::runBody(std::unique_lock<std::mutex> &held) {
    held.unlock();
    std::exception_ptr thrown;
    try {
        body();
    } catch (...) {
        thrown = std::current_exception();
    }
    held.lock();
    if (thrown && !failure) {
        failure = thrown;
    }
}

Crew::Crew(unsigned size, std::function<void()> body) : state_(std::make_unique<State>()) {
    state_->body = std::move(body);
    state_->helpers = ResolveThreadCount(size) - 1;
}

Crew::~Crew() {
    finish();
}

bool Crew::recruit() {
    Pool &pool = Pool::instance();
    const std::lock_guard<std::mutex> held(pool.lock);
    State &s = *state_;
    if (s.finishing || s.recruited >= s.helpers) {
        return false;
    }
    ++s.recruited;
    ++s.queued;
    pool.enqueue(s);
    return true;
}

void Crew::run() {
    Pool &pool = Pool::instance();
    {
        std::unique_lock<std::mutex> held(pool.lock);
        state_->runBody(held);
    }
    finish();
    if (state_->failure) {
        std::rethrow_exception(state_->failure);
    }
}

void Crew::finish() noexcept {
    Pool &pool = Pool::instance();
    std::unique_lock<std::mutex> held(pool.lock);
    State &s = *state_;
    s.finishing = true;
    pool.withdraw(s);
    s.helpersDone.wait(held, [&] { return s.working == 0 && s.queued == 0; });
}

void ParallelFor(int count, int chunk, unsigned threads,
                 const std::function<void(int begin, int end)> &body) {
    if (count <= 0) {
        return;
    }
    chunk = std::max(chunk, 1);
    const int chunks = (count + chunk - 1) / chunk;
    const unsigned size = std::min(ResolveThreadCount(threads), static_cast<unsigned>(chunks));
    std::atomic<int> next{0};
    Crew *crew = nullptr;
    Crew shared(size, [&] {
        bool first = true;
        try {
            for (int index = next.fetch_add(1); index < chunks; index = next.fetch_add(1)) {
                if (first && index + 1 < chunks) {
                    crew->recruit();
                }
                first = false;
                const int begin = index * chunk;
                body(begin, std::min(count, begin + chunk));
            }
        } catch (...) {
            next.store(chunks);
            throw;
        }
    });
    crew = &shared;
    shared.run();
}

} // namespace wfhost
