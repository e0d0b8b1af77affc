// A stdio stream that collects what is written to it in memory, for
// encoders that write to a FILE.
#ifndef WFHOST_MEMORY_OUTPUT_H
#define WFHOST_MEMORY_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace wfhost {

class MemoryOutput {
public:
    // Throws Error, its message starting with `context`, when no stream
    // can be made.
    explicit MemoryOutput(const std::string &context);
    ~MemoryOutput();
    MemoryOutput(const MemoryOutput &) = delete;
    MemoryOutput &operator=(const MemoryOutput &) = delete;

    std::FILE *stream() { return stream_; }

    // Everything written; the stream is closed.
    std::vector<std::uint8_t> take();

private:
    char *buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE *stream_;
};

} // namespace wfhost

#endif
