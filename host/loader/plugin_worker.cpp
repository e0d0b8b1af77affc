#include "plugin_worker.h"

#include <cstring>
#include <optional>
#include <utility>

#include "error.h"
#include "plugin_catalogue.h"

#if !defined(_WIN32)
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#endif

namespace wfhost {
namespace {

// The frames on the worker's socket: a type byte, a 4-byte length, bytes.
enum Frame : char {
    kTask = 'T',      // host to worker: task name and request
    kReady = 'H',     // worker: the plug-in is loaded
    kNotLoaded = 'L', // worker: it could not be loaded (the reason)
    kReply = 'R',     // worker: the task's reply
    kFailed = 'E',    // worker: the task threw Error (the message)
    kProgress = 'P',  // worker: a progress note
};

// The last line of standard error kept, at most this long.
constexpr std::size_t kLastWordsBytes = 512;

std::string Seconds(std::chrono::milliseconds limit) {
    const long long ms = limit.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

const WorkerTask *FindTask(std::span<const WorkerTask> tasks, const std::string &name) {
    for (const WorkerTask &task : tasks) {
        if (name == task.name) {
            return &task;
        }
    }
    return nullptr;
}

} // namespace

std::string WorkerDeath::text() const {
    const std::string call = DescribeCall(kind, argument, x);
    std::string what;
    switch (cause) {
    case Cause::Signal:
        what = call + " crashed with " + SignalName(code);
        break;
    case Cause::Exit:
        what = call + " ended the process (exit status " + std::to_string(code) + ")";
        break;
    case Cause::Timeout:
        what = call + " did not return within " + Seconds(limit);
        break;
    }
    return lastWords.empty() ? what : what + " (" + PrintableText(lastWords) + ")";
}

MessageWriter &MessageWriter::add(std::int64_t value) {
    bytes_.append(reinterpret_cast<const char *>(&value), sizeof value);
    return *this;
}

MessageWriter &MessageWriter::add(double value) {
    bytes_.append(reinterpret_cast<const char *>(&value), sizeof value);
    return *this;
}

MessageWriter &MessageWriter::addFlag(bool value) {
    bytes_.push_back(value ? '\1' : '\0');
    return *this;
}

MessageWriter &MessageWriter::add(const std::string &value) {
    add(static_cast<std::int64_t>(value.size()));
    bytes_ += value;
    return *this;
}

void MessageReader::take(void *out, std::size_t size) {
    if (bytes_.size() - at_ < size) {
        throw InternalError("a worker's message ends early");
    }
    std::memcpy(out, bytes_.data() + at_, size);
    at_ += size;
}

std::int64_t MessageReader::integer() {
    std::int64_t value = 0;
    take(&value, sizeof value);
    return value;
}

double MessageReader::number() {
    double value = 0;
    take(&value, sizeof value);
    return value;
}

bool MessageReader::flag() {
    char value = 0;
    take(&value, 1);
    return value != 0;
}

std::string MessageReader::text() {
    const std::int64_t size = integer();
    if (size < 0 || static_cast<std::uint64_t>(size) > bytes_.size() - at_) {
        throw InternalError("a worker's message ends early");
    }
    std::string value = bytes_.substr(at_, static_cast<std::size_t>(size));
    at_ += static_cast<std::size_t>(size);
    return value;
}

#if !defined(_WIN32)

namespace {

using Clock = std::chrono::steady_clock;

// Moves all of `size` bytes by repeated `step(done)` (a send or a read of
// the rest), which gives the bytes it moved: false when the other end is
// gone.
template <typename Step>
bool Whole(std::size_t size, Step step) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t moved = step(done);
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        if (moved <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(moved);
    }
    return true;
}

constexpr std::size_t kHeaderBytes = 5;

// A frame's header: its type, then its length.
void Header(char type, std::size_t length, char (&header)[kHeaderBytes]) {
    const auto bytes = static_cast<std::uint32_t>(length);
    header[0] = type;
    std::memcpy(header + 1, &bytes, sizeof bytes);
}

std::size_t LengthOf(const char (&header)[kHeaderBytes]) {
    std::uint32_t length = 0;
    std::memcpy(&length, header + 1, sizeof length);
    return length;
}

bool SendFrame(int socket, char type, const std::string &payload) {
    char header[kHeaderBytes];
    Header(type, payload.size(), header);
    const auto send = [socket](const char *data, std::size_t size) {
        return Whole(size, [&](std::size_t done) {
            return ::send(socket, data + done, size - done, MSG_NOSIGNAL);
        });
    };
    return send(header, sizeof header) && send(payload.data(), payload.size());
}

// The worker's end: blocking reads, no deadline.
bool ReceiveFrame(int socket, char &type, std::string &payload) {
    const auto receive = [socket](char *out, std::size_t size) {
        return Whole(size,
                     [&](std::size_t done) { return ::read(socket, out + done, size - done); });
    };
    char header[kHeaderBytes];
    if (!receive(header, sizeof header)) {
        return false;
    }
    type = header[0];
    payload.assign(LengthOf(header), '\0');
    return receive(payload.data(), payload.size());
}

// The worker: loads the plug-in and serves tasks until the host closes the
// socket. It never returns: it ends with _exit, or as the plug-in ends it.
[[noreturn]] void ServeTasks(int socket, int errors, const std::string &pluginPath,
                             std::span<const WorkerTask> tasks, PluginCallSite *site) {
    // A fatal signal must end the worker as it would any program, for the
    // host to see; the host's own handlers (which remove its temporary
    // files) are not the worker's.
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGINT,
                             SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        std::signal(signal, SIG_DFL);
    }
#if defined(__linux__)
    prctl(PR_SET_PDEATHSIG, SIGKILL); // and it goes when the host does
#endif
    // What the plug-in prints stays out of the host's output; what it says
    // on standard error is the host's to report.
    const int nothing = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nothing < 0 || dup2(nothing, STDOUT_FILENO) < 0 || dup2(errors, STDERR_FILENO) < 0) {
        _exit(126);
    }
    RecordCallsIn(site);
    std::optional<PluginLibrary> library;
    try {
        PluginCall call(PluginCallKind::Load, nullptr, 0);
        library.emplace(pluginPath);
        call.finish();
    } catch (const std::exception &error) {
        SendFrame(socket, kNotLoaded, error.what());
        _exit(0);
    }
    if (!SendFrame(socket, kReady, "")) {
        _exit(0);
    }
    const WorkerProgress progress = [socket](const std::string &note) {
        SendFrame(socket, kProgress, note);
    };
    char type = 0;
    std::string frame;
    while (ReceiveFrame(socket, type, frame)) {
        std::string reply;
        char answer = kReply;
        try {
            MessageReader reader(frame);
            const std::string name = reader.text();
            const WorkerTask *task = FindTask(tasks, name);
            if (type != kTask || task == nullptr) {
                throw InternalError("a worker was asked for an unknown task");
            }
            reply = task->run(*library, reader.text(), progress);
        } catch (const std::exception &error) {
            answer = kFailed;
            reply = error.what();
        }
        if (!SendFrame(socket, answer, reply)) {
            break;
        }
    }
    _exit(0);
}

} // namespace

struct PluginWorker::Process {
    pid_t pid = -1;
    int socket = -1; // requests and replies
    int errors = -1; // the worker's standard error
    PluginCallSite *site = nullptr;
    std::string errorTail;

    ~Process() {
        if (socket >= 0) {
            close(socket);
        }
        if (errors >= 0) {
            close(errors);
        }
        if (pid > 0) {
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        if (site != nullptr) {
            munmap(site, sizeof *site);
        }
    }

    // Keeps the last line of what the worker wrote to standard error.
    void drainErrors() {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(errors, buffer, sizeof buffer);
            if (got <= 0) {
                return;
            }
            errorTail.append(buffer, static_cast<std::size_t>(got));
            if (errorTail.size() > 4 * kLastWordsBytes) {
                errorTail.erase(0, errorTail.size() - 2 * kLastWordsBytes);
            }
        }
    }

    std::string lastWords() const {
        std::string text = errorTail;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        const std::size_t line = text.find_last_of('\n');
        text = line == std::string::npos ? text : text.substr(line + 1);
        return text.size() > kLastWordsBytes ? text.substr(text.size() - kLastWordsBytes) : text;
    }

    // Reads `size` bytes before `deadline`, taking in standard error on the
    // way. False when the worker is gone or the time is up (`late`).
    bool readBytes(char *out, std::size_t size, Clock::time_point deadline, bool &late) {
        while (size > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                late = true;
                return false;
            }
            pollfd watched[2] = {{socket, POLLIN, 0}, {errors, POLLIN, 0}};
            const int ready = poll(watched, errors >= 0 ? 2 : 1,
                                   static_cast<int>(std::min<long long>(left.count(), 1000)));
            if (ready < 0 && errno != EINTR) {
                return false;
            }
            if (ready <= 0) {
                continue;
            }
            if (errors >= 0 && (watched[1].revents & (POLLIN | POLLHUP)) != 0) {
                drainErrors();
            }
            if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                const ssize_t got = recv(socket, out, size, 0);
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got <= 0) {
                    return false;
                }
                out += got;
                size -= static_cast<std::size_t>(got);
            }
        }
        return true;
    }

    // The next frame, or none when the worker died or ran late.
    bool receive(char &type, std::string &payload, Clock::time_point deadline, bool &late) {
        char header[kHeaderBytes];
        if (!readBytes(header, sizeof header, deadline, late)) {
            return false;
        }
        type = header[0];
        payload.assign(LengthOf(header), '\0');
        return readBytes(payload.data(), payload.size(), deadline, late);
    }

    // How the worker ended, once it has (killed first when it ran late).
    WorkerDeath death(bool late, std::chrono::milliseconds limit) {
        if (late) {
            kill(pid, SIGKILL);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
        drainErrors();
        WorkerDeath death;
        death.limit = limit;
        death.kind = site->kind;
        death.argument = site->argument;
        death.x = site->x;
        if (late) {
            death.cause = WorkerDeath::Cause::Timeout;
        } else if (WIFSIGNALED(status)) {
            death.cause = WorkerDeath::Cause::Signal;
            death.code = WTERMSIG(status);
            death.lastWords = lastWords();
        } else {
            death.cause = WorkerDeath::Cause::Exit;
            death.code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
            death.lastWords = lastWords();
        }
        return death;
    }
};

PluginWorker::PluginWorker(std::string pluginPath, std::span<const WorkerTask> tasks)
    : pluginPath_(std::move(pluginPath)), tasks_(tasks) {}

PluginWorker::~PluginWorker() = default;

WorkerResult PluginWorker::run(const std::string &task, const std::string &request,
                               std::chrono::milliseconds limit, const WorkerProgress &progress) {
    const Clock::time_point deadline = Clock::now() + limit;
    bool late = false;
    char type = 0;
    std::string payload;
    if (!process_) {
        auto process = std::make_unique<Process>();
        void *shared = mmap(nullptr, sizeof(PluginCallSite), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) {
            throw Error(std::string("cannot start a process for the plug-in: ") +
                        std::strerror(errno));
        }
        process->site = new (shared) PluginCallSite;
        int sockets[2];
        int errorPipe[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0 ||
            pipe2(errorPipe, O_CLOEXEC) != 0) {
            throw Error(std::string("cannot start a process for the plug-in: ") +
                        std::strerror(errno));
        }
        std::fflush(nullptr); // nothing buffered is written twice
        process->pid = fork();
        if (process->pid == 0) {
            close(sockets[0]);
            close(errorPipe[0]);
            ServeTasks(sockets[1], errorPipe[1], pluginPath_, tasks_, process->site);
        }
        close(sockets[1]);
        close(errorPipe[1]);
        process->socket = sockets[0];
        process->errors = errorPipe[0];
        fcntl(process->errors, F_SETFL, O_NONBLOCK);
        if (process->pid < 0) {
            throw Error(std::string("cannot start a process for the plug-in: ") +
                        std::strerror(errno));
        }
        process_ = std::move(process);
        if (!process_->receive(type, payload, deadline, late)) {
            const WorkerDeath death = process_->death(late, limit);
            process_.reset();
            return death;
        }
        if (type == kNotLoaded) {
            process_.reset();
            throw LoadError(payload);
        }
        if (type != kReady) {
            throw InternalError("a worker started without saying so");
        }
    }
    if (!SendFrame(process_->socket, kTask, MessageWriter().add(task).add(request).bytes())) {
        const WorkerDeath death = process_->death(false, limit);
        process_.reset();
        return death;
    }
    while (process_->receive(type, payload, deadline, late)) {
        if (type == kProgress) {
            if (progress) {
                progress(payload);
            }
            continue;
        }
        if (type == kFailed) {
            throw Error(payload);
        }
        process_->errorTail.clear();
        return payload;
    }
    const WorkerDeath death = process_->death(late, limit);
    process_.reset();
    return death;
}

#else

// Until the worker is a process of its own here too, the tasks run in the
// host's process with the plug-in loaded once.
struct PluginWorker::Process {
    std::optional<PluginLibrary> library;
};

PluginWorker::PluginWorker(std::string pluginPath, std::span<const WorkerTask> tasks)
    : pluginPath_(std::move(pluginPath)), tasks_(tasks) {}

PluginWorker::~PluginWorker() = default;

WorkerResult PluginWorker::run(const std::string &task, const std::string &request,
                               std::chrono::milliseconds, const WorkerProgress &progress) {
    if (!process_) {
        process_ = std::make_unique<Process>();
        process_->library.emplace(pluginPath_);
    }
    const WorkerTask *found = FindTask(tasks_, task);
    if (found == nullptr) {
        throw InternalError("a worker was asked for an unknown task");
    }
    const WorkerProgress quiet = [](const std::string &) {};
    return found->run(*process_->library, request, progress ? progress : quiet);
}

#endif

} // namespace wfhost
