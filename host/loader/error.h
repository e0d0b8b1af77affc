// The host's exception types. Error is for conditions the user can fix: its
// message is a single sentence fit for stderr. Every layer above the loader
// throws Error or a type derived from it.
#ifndef WFHOST_ERROR_H
#define WFHOST_ERROR_H

#include <stdexcept>

namespace wfhost {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace wfhost

#endif
