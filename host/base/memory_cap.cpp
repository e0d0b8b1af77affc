/*
 * Compares a byte count with the limit and throws an error giving both sizes; a need exactly equal
 * to the cap passes.
 */
#include "memory_cap.h"

#include "number_format.h"

namespace wfhost {

MemoryCapError::MemoryCapError(const std::string &subject, std::uint64_t needed, std::uint64_t cap)
    : Error(subject + " needs " + FormatMemorySize(needed) + ", more than the memory cap of " +
            FormatMemorySize(cap)) {}

void CheckMemoryCap(const std::string &subject, std::uint64_t needed, std::uint64_t cap) {
    if (needed > cap) {
        throw MemoryCapError(subject, needed, cap);
    }
}

} // namespace wfhost
