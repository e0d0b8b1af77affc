/*
 * Chooses the user's sentence by the exception's dynamic type, testing the memory cap first; other
 * errors keep their own text.
 */
#include "failure.h"

#include <new>

#include "memory_cap.h"

namespace wfhost {

std::string FailureMessage(const std::exception &error) {
    if (dynamic_cast<const MemoryCapError *>(&error) != nullptr) {
        return std::string(error.what()) + " (raise it with --max-memory)";
    }
    if (dynamic_cast<const std::bad_alloc *>(&error) != nullptr) {
        return "out of memory";
    }
    return error.what();
}

} // namespace wfhost
