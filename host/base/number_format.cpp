/*
 * Turns doubles and byte counts into text, each through a small local buffer.
 */
#include "number_format.h"

#include <charconv>
#include <cstdio>

namespace wfhost {

std::string FormatDouble(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminator, so the end comes from result.ptr.
    return std::string(text, result.ptr);
}

std::string FormatShort(double value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
}

std::string FormatSignificant(double value, int digits) {
    char text[32];
    // The # flag keeps trailing zeros: 1.0 with four digits gives "1.000", where FormatShort gives
    // "1".
    std::snprintf(text, sizeof text, "%#.*g", digits, value);
    return text;
}

std::string FormatMemorySize(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1ULL << 10;
    constexpr std::uint64_t kMiB = 1ULL << 20;
    char text[32];
    if (bytes < kKiB) {
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    }
    // 1536 bytes reads "1.5 KiB"; 1048576 is the first to read in MiB, "1.0 MiB".
    if (bytes >= kMiB) {
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
    } else {
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    }
    return text;
}

} // namespace wfhost
