// A plug-in run in a process of its own: whatever it does there (crash,
// hang, call exit, corrupt the heap) ends that process and not the host,
// which learns which call was under way and how it ended, and goes on.
//
// The worker knows the same table of tasks as the host: each task runs with
// the plug-in loaded and turns request bytes into reply bytes. On POSIX the
// worker is a copy of the host made by fork(), which loads the plug-in
// itself and serves requests over a socket until it dies or is closed; the
// call under way is in memory the two share (plugin_call.h). Windows has no
// fork: there the worker is to be the host's executable started again with
// a pipe's handles and the plug-in's name, serving the same table over the
// same frames; until that is built, Windows runs the tasks in the host's
// own process, unprotected.
#ifndef WFHOST_PLUGIN_WORKER_H
#define WFHOST_PLUGIN_WORKER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "loader.h"
#include "plugin_call.h"

namespace wfhost {

// Tells the host how a long task is getting on ("p=517, 12 of 64").
using WorkerProgress = std::function<void(const std::string &)>;

struct WorkerTask {
    const char *name;
    // Runs in the worker with the plug-in loaded. Throws Error for a
    // failure the host reports as it would its own.
    std::string (*run)(const PluginLibrary &library, const std::string &request,
                       const WorkerProgress &progress);
};

// How a task ended when the worker gave no reply.
struct WorkerDeath {
    enum class Cause {
        Signal,  // a signal ended it (code: the signal)
        Exit,    // it ended the process itself (code: the exit status)
        Timeout, // it did not finish within the time limit, and was killed
    };
    Cause cause = Cause::Signal;
    int code = 0;
    std::chrono::milliseconds limit{0};
    // The call under way when it ended.
    PluginCallKind kind = PluginCallKind::None;
    std::int64_t argument = 0;
    double x = 0.0;
    // The last line the worker wrote to standard error (the C library's
    // "double free detected", say), when it wrote one.
    std::string lastWords;

    // "create(3) crashed with SIGSEGV", "evaluate(0.25) did not return
    // within 10 s", "create(0) ended the process (exit status 0)".
    std::string text() const;
};

using WorkerResult = std::variant<std::string, WorkerDeath>;

class PluginWorker {
public:
    // Nothing starts until the first request.
    PluginWorker(std::string pluginPath, std::span<const WorkerTask> tasks);
    ~PluginWorker();
    PluginWorker(const PluginWorker &) = delete;
    PluginWorker &operator=(const PluginWorker &) = delete;

    // Runs `task` with `request` in the worker, started first when none is
    // running: its reply, or how the worker died, in which case the next
    // request starts another. `progress` hears the task's progress notes.
    // Throws LoadError when the worker cannot load the plug-in, Error when
    // the task threw one.
    WorkerResult run(const std::string &task, const std::string &request,
                     std::chrono::milliseconds limit, const WorkerProgress &progress = {});

    struct Process;

private:
    std::string pluginPath_;
    std::span<const WorkerTask> tasks_;
    std::unique_ptr<Process> process_;
};

// Request and reply bytes: numbers in a fixed layout, text with its length.
class MessageWriter {
public:
    MessageWriter &add(std::int64_t value);
    MessageWriter &add(double value);
    MessageWriter &addFlag(bool value);
    MessageWriter &add(const std::string &value);
    const std::string &bytes() const { return bytes_; }

private:
    std::string bytes_;
};

class MessageReader {
public:
    explicit MessageReader(const std::string &bytes) : bytes_(bytes) {}
    // Each throws InternalError when the message ends early.
    std::int64_t integer();
    double number();
    bool flag();
    std::string text();

private:
    void take(void *out, std::size_t size);
    const std::string &bytes_;
    std::size_t at_ = 0;
};

} // namespace wfhost

#endif
