// The one limit on what a picture, a weight table or a resize may hold in
// memory, and the error that reports going over it.
#ifndef WFHOST_MEMORY_CAP_H
#define WFHOST_MEMORY_CAP_H

#include <cstdint>
#include <string>

#include "error.h"

namespace wfhost {

inline constexpr std::uint64_t kDefaultMemoryCap = 1ULL << 30;

// "<subject> needs 12.0 MiB, more than the memory cap of 8.0 MiB".
class MemoryCapError : public Error {
public:
    MemoryCapError(const std::string &subject, std::uint64_t needed, std::uint64_t cap);
};

// Throws MemoryCapError when `needed` bytes exceed `cap`.
void CheckMemoryCap(const std::string &subject, std::uint64_t needed, std::uint64_t cap);

} // namespace wfhost

#endif
