// The one exception type that the host's modules throw for conditions the
// user can fix: its message is a single sentence fit for stderr.
#ifndef WFHOST_ERROR_H
#define WFHOST_ERROR_H

#include <stdexcept>

namespace wfhost {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A malformed command line: reported with a pointer to --help.
class UsageError : public Error {
public:
    using Error::Error;
};

} // namespace wfhost

#endif
