// What the user reads when a command fails: the error's own sentence plus,
// where the command line can help, a hint ("raise it with --max-memory").
#ifndef WFHOST_COMMAND_FAILURE_H
#define WFHOST_COMMAND_FAILURE_H

#include <exception>
#include <string>

namespace wfhost {

// For any failure but a UsageError, which points to --help instead.
std::string FailureMessage(const std::exception &error);

} // namespace wfhost

#endif
