// What the user reads when a plug-in called in wfhost's own process brings
// it down: a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP,
// SIGSYS) or a call of exit() from inside the plug-in. The handler writes
// one line naming the call under way ("wfhost resize: the plug-in crashed
// with SIGSEGV in Lanczos:3: create(3)"), removes the command's temporary
// files, so that no partial output is left, and ends the process with
// status 1. It does only async-signal-safe work: write(2) of text composed
// from what was fixed beforehand and the call site (plugin_call.h),
// unlink(2), _exit(2). A crash outside any plug-in call is wfhost's own: the
// temporary files are removed and the signal goes on to what handled it
// before (the default, or a sanitizer).
#ifndef WFHOST_CRASH_REPORT_H
#define WFHOST_CRASH_REPORT_H

#include <string>

namespace wfhost {

// Installs the handlers for the process, with `who` ("wfhost resize") at the
// start of the line; installing again changes only `who`.
void InstallCrashReport(const std::string &who);

} // namespace wfhost

#endif
