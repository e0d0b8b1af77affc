/*
 * Reads what is left of a stream in 64 KiB chunks, testing the running total against the cap
 * before each chunk is appended.
 */
#include "whole_stream.h"

#include <cerrno>
#include <cstring>

#include "error.h"
#include "memory_cap.h"

namespace wfhost {

std::vector<std::uint8_t> ReadWholeStream(std::FILE *stream, std::uint64_t memoryCap,
                                          const std::string &context) {
    std::vector<std::uint8_t> data;
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, stream);
        if (got == 0) {
            break;
        }
        CheckMemoryCap(context + "the input", data.size() + got, memoryCap);
        data.insert(data.end(), buffer, buffer + got);
    }
    // A read of zero bytes means end of file or failure; only ferror tells them apart.
    if (std::ferror(stream) != 0) {
        throw Error(context + std::strerror(errno));
    }
    return data;
}

} // namespace wfhost
