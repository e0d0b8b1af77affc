/*
 * Keeps a one-line display current from a painter thread, while callers add to an atomic counter
 * or swap the status text. One mutex covers the status, the stop flag and the terminal writes, so
 * a printed line and a redraw cannot mix. The destructor wipes the line, then stops and joins the
 * painter.
 */
#include "progress.h"

#include <algorithm>
#include <unistd.h>
#include <utility>

namespace wfhost {
namespace {

constexpr std::chrono::milliseconds kRedraw{200};

} // namespace

ProgressLine::ProgressLine(std::FILE *terminal, std::string label, std::int64_t total,
                           std::string unit, std::chrono::milliseconds delay)
    : terminal_(terminal), label_(std::move(label)), total_(total), unit_(std::move(unit)),
      delay_(delay) {
    // Without a terminal no thread starts, so shown_ stays false and erase() never touches the
    // null stream.
    if (terminal_ != nullptr) {
        painter_ = std::thread([this] { run(); });
    }
}

ProgressLine::~ProgressLine() {
    if (!painter_.joinable()) {
        return;
    }
    {
        const std::lock_guard<std::mutex> hold(lock_);
        // Set under the lock so that the painter cannot miss it between its check and its wait.
        // The lock is released before join(), because the painter needs it to wake.
        stopping_ = true;
        erase();
    }
    wake_.notify_all();
    painter_.join();
}

std::FILE *ProgressLine::TerminalOrNull(std::FILE *stream) {
    return isatty(fileno(stream)) != 0 ? stream : nullptr;
}

void ProgressLine::advance(std::int64_t done) {
    done_.fetch_add(done, std::memory_order_relaxed);
}

void ProgressLine::status(std::string text) {
    const std::lock_guard<std::mutex> hold(lock_);
    status_ = std::move(text);
}

void ProgressLine::print(std::FILE *stream, const std::string &line) {
    const std::lock_guard<std::mutex> hold(lock_);
    erase();
    std::fputs(line.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void ProgressLine::run() {
    std::unique_lock<std::mutex> hold(lock_);
    if (wake_.wait_for(hold, delay_, [this] { return stopping_; })) {
        return;
    }
    while (!stopping_) {
        draw();
        // Waiting releases the lock, which lets status() and print() in between redraws.
        wake_.wait_for(hold, kRedraw, [this] { return stopping_; });
    }
}

void ProgressLine::draw() {
    // Advancing past the total is capped: 12 done of 10 shows 10/10.
    const std::int64_t done = std::min(done_.load(std::memory_order_relaxed), total_);
    // Carriage return, the line, then "erase to the end of the line". A
    // status is cut short to stay on one line of a narrow terminal.
    constexpr std::size_t kWidest = 72;
    if (!status_.empty()) {
        std::fprintf(terminal_, "\r%s: %s\x1b[K", label_.c_str(),
                     status_.substr(0, kWidest).c_str());
    } else {
        std::fprintf(terminal_, "\r%s: %lld/%lld %s\x1b[K", label_.c_str(),
                     static_cast<long long>(done), static_cast<long long>(total_), unit_.c_str());
    }
    std::fflush(terminal_);
    shown_ = true;
}

void ProgressLine::erase() {
    if (shown_) {
        std::fputs("\r\x1b[K", terminal_);
        std::fflush(terminal_);
        shown_ = false;
    }
}

} // namespace wfhost
