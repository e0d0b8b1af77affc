// The host's exception types. Error is for conditions the user can fix: its
// message is a single sentence fit for stderr. InternalError is a broken
// invariant of the host's own code, which no input should reach.
#ifndef WFHOST_ERROR_H
#define WFHOST_ERROR_H

#include <stdexcept>
#include <string>

namespace wfhost {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class InternalError : public std::logic_error {
public:
    explicit InternalError(const std::string &what) : std::logic_error("internal error: " + what) {}
};

} // namespace wfhost

#endif
