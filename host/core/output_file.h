// Writes a file so that it appears complete or not at all: the data goes to a
// temporary file beside the target, which is renamed over the target only on
// commit(). A file that is never committed is removed.
#ifndef WFHOST_OUTPUT_FILE_H
#define WFHOST_OUTPUT_FILE_H

#include <cstdio>
#include <string>
#include <string_view>

namespace wfhost {

class OutputFile {
public:
    // Throws Error when the temporary file cannot be created.
    explicit OutputFile(std::string target);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    std::FILE *stream() { return stream_; }
    const std::string &target() const { return target_; }
    // Flushes, closes and renames; throws Error (and removes the temporary
    // file) when any of that fails.
    void commit();

private:
    void discard() noexcept;

    std::string target_;
    std::string temporary_;
    std::FILE *stream_ = nullptr;
};

void WriteTextFile(const std::string &path, std::string_view content);

} // namespace wfhost

#endif
