// Temporary files that must not outlive the process: when SIGINT, SIGTERM,
// SIGHUP, SIGQUIT or SIGPIPE ends it, every registered file is removed before
// the signal takes its usual effect. Signals that were ignored when the first
// file was registered (as under nohup) stay ignored.
#ifndef WFHOST_TEMPORARY_FILES_H
#define WFHOST_TEMPORARY_FILES_H

#include <string>

namespace wfhost {

struct TemporaryFileSlot;

class TemporaryFileGuard {
public:
    // Registers `path` before the file exists, so that no moment is left in
    // which the file exists and a signal would leave it behind.
    explicit TemporaryFileGuard(const std::string &path);
    // Unregisters the path; the file itself is left alone.
    ~TemporaryFileGuard();
    TemporaryFileGuard(const TemporaryFileGuard &) = delete;
    TemporaryFileGuard &operator=(const TemporaryFileGuard &) = delete;

private:
    TemporaryFileSlot *slot_;
};

// Removes every registered file now, with only async-signal-safe calls:
// for a handler that ends the process some other way.
void RemoveTemporaryFiles() noexcept;

} // namespace wfhost

#endif
