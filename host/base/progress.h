// A progress line ("resize: 3/10 files") for work that takes a while, on a
// terminal only: it appears once the work has run longer than a delay
// (about a second), is redrawn in place a few times a second, and is erased
// when the work ends, so that a short run shows nothing at all. Work on any
// thread may advance it.
#ifndef WFHOST_PROGRESS_H
#define WFHOST_PROGRESS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace wfhost {

class ProgressLine {
public:
    static constexpr std::chrono::milliseconds kDelay{1000};

    // Draws on `terminal`, or nowhere when it is null. `unit` follows the
    // count: "files", "rows".
    ProgressLine(std::FILE *terminal, std::string label, std::int64_t total, std::string unit,
                 std::chrono::milliseconds delay = kDelay);
    ~ProgressLine();
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;

    void advance(std::int64_t done = 1);
    // Shows `text` in place of the count from now on ("[4] Gaussian: p=7").
    void status(std::string text);

    // Writes one line of other output on `stream` without tearing the
    // progress line: it is erased first and drawn again later.
    void print(std::FILE *stream, const std::string &line);

    // `stream` when it is a terminal, else null.
    static std::FILE *TerminalOrNull(std::FILE *stream);

private:
    void run();
    void draw();  // with lock_ held
    void erase(); // with lock_ held

    std::FILE *terminal_;
    std::string label_;
    std::int64_t total_;
    std::string unit_;
    std::chrono::milliseconds delay_;
    std::atomic<std::int64_t> done_{0};
    std::mutex lock_;
    std::string status_; // with lock_ held
    std::condition_variable wake_;
    bool stopping_ = false;
    bool shown_ = false;
    std::thread painter_;
};

} // namespace wfhost

#endif
