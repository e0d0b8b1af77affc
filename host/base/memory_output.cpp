/*
 * Collects a stdio stream's bytes through open_memstream, whose buffer and size are current only
 * after a flush or close, so take() closes the stream before copying and can be called once.
 */
#include "memory_output.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "error.h"

namespace wfhost {

MemoryOutput::MemoryOutput(const std::string &context) : stream_(open_memstream(&buffer_, &size_)) {
    if (stream_ == nullptr) {
        throw Error(context + std::strerror(errno));
    }
}

MemoryOutput::~MemoryOutput() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
    }
    std::free(buffer_);
}

std::vector<std::uint8_t> MemoryOutput::take() {
    std::fclose(stream_);
    // Keeps the destructor from closing the stream again.
    stream_ = nullptr;
    const auto *begin = reinterpret_cast<const std::uint8_t *>(buffer_);
    return {begin, begin + size_};
}

} // namespace wfhost
