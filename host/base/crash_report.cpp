#include "crash_report.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <unistd.h>

#include "plugin_call.h"
#include "temporary_files.h"

namespace wfhost {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// Fixed before any handler can run.
char gWho[64] = "wfhost";
// The process that installed the report: a copy made by fork() to run a
// plug-in (plugin_worker.h) must end as the plug-in ends it.
pid_t gInstaller = 0;
// A stack of its own, so that a plug-in that overflows the stack is still
// reported.
alignas(16) char gHandlerStack[64 * 1024];

class Line {
public:
    void add(const char *text) {
        while (*text != '\0' && used_ + 2 < sizeof text_) {
            // The subject is the host's own printable text; anything else
            // would only be cut short here.
            text_[used_++] = *text++;
        }
    }
    void add(long value) {
        char digits[24];
        DecimalText(value, digits);
        add(static_cast<const char *>(digits));
    }
    void write() {
        text_[used_++] = '\n';
        const char *at = text_;
        std::size_t left = used_;
        while (left > 0) {
            const ssize_t wrote = ::write(STDERR_FILENO, at, left);
            if (wrote <= 0) {
                return;
            }
            at += wrote;
            left -= static_cast<std::size_t>(wrote);
        }
    }

private:
    char text_[512] = {};
    std::size_t used_ = 0;
};

// "in Lanczos:3: create(3)", "while loading the plug-in", for the call
// under way in this thread.
void AddCall(Line &line, const PluginCallSite &site) {
    line.add(IsPluginOperation(site.kind) ? " in " : " while ");
    if (site.subject != nullptr) {
        line.add(site.subject);
        line.add(": ");
    }
    char call[96];
    DescribeCallSafely(site.kind, site.argument, site.x, call, sizeof call);
    line.add(call);
}

[[noreturn]] void Finish(Line &line) {
    line.write();
    RemoveTemporaryFiles();
    _exit(1);
}

// What each signal did before: wfhost's own crash is theirs to report (a
// sanitizer's stack, a core dump).
struct sigaction gPrevious[std::size(kCrashSignals)];

extern "C" void OnCrash(int signal) {
    const PluginCallSite &site = CurrentCallSite();
    if (site.kind == PluginCallKind::None) {
        // Not the plug-in's: the temporary files go, and the signal goes
        // to what handled it before, when the fault happens again on
        // return, or when abort() raises it again.
        RemoveTemporaryFiles();
        for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
            if (kCrashSignals[i] == signal) {
                sigaction(signal, &gPrevious[i], nullptr);
            }
        }
        return;
    }
    Line line;
    line.add(gWho);
    line.add(": the plug-in crashed with ");
    line.add(CrashSignalName(signal));
    AddCall(line, site);
    Finish(line);
}

// exit() from inside a plug-in call would end the command as if it had
// succeeded.
void OnExit(int status, void *) {
    const PluginCallSite &site = CurrentCallSite();
    if (site.kind == PluginCallKind::None || getpid() != gInstaller) {
        return; // wfhost's own end, or a worker's
    }
    Line line;
    line.add(gWho);
    line.add(": the plug-in ended the process (exit status ");
    line.add(static_cast<long>(status));
    line.add(")");
    AddCall(line, site);
    Finish(line);
}

} // namespace

void InstallCrashReport(const std::string &who) {
    const std::size_t length = std::min(who.size(), sizeof gWho - 1);
    std::memcpy(gWho, who.data(), length);
    gWho[length] = '\0';
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    gInstaller = getpid();
    stack_t stack{};
    stack.ss_sp = gHandlerStack;
    stack.ss_size = sizeof gHandlerStack;
    sigaltstack(&stack, nullptr);
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
        struct sigaction action {};
        action.sa_handler = OnCrash;
        sigemptyset(&action.sa_mask);
        action.sa_flags = static_cast<int>(SA_ONSTACK | SA_RESETHAND);
        sigaction(kCrashSignals[i], &action, &gPrevious[i]);
    }
#if defined(__GLIBC__)
    on_exit(OnExit, nullptr);
#else
    std::atexit([] { OnExit(0, nullptr); });
#endif
}

} // namespace wfhost
