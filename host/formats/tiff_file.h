// What the TIFF reader and writer share: libtiff opened on a stdio stream,
// with its messages caught for the Error that reports them.
#ifndef WFHOST_TIFF_FILE_H
#define WFHOST_TIFF_FILE_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <tiffio.h>

namespace wfhost {

// An open TIFF on a stream, which stays open and owned by the caller.
class TiffFile {
public:
    // Opens `stream` with libtiff in `mode` ("r", "w"), offsets counted from
    // the stream's current position; libtiff's own allocations stay under
    // `memoryCap`. Throws Error starting with `context` when it cannot.
    TiffFile(std::FILE *stream, const char *mode, std::uint64_t memoryCap, std::string context);
    ~TiffFile();
    TiffFile(const TiffFile &) = delete;
    TiffFile &operator=(const TiffFile &) = delete;

    TIFF *get() const { return tiff_; }
    std::FILE *stream() const { return stream_; }
    std::uint64_t start() const { return start_; }
    const std::string &context() const { return context_; }

    // libtiff's first error message since the last call, or `otherwise`.
    std::string takeError(const std::string &otherwise = "unknown error");
    // Throws Error: context, `what`, and libtiff's message in brackets.
    [[noreturn]] void fail(const std::string &what);

    // Writes the directory and closes libtiff (the stream stays open);
    // false when that failed.
    bool close();

private:
    static int OnError(TIFF *tiff, void *self, const char *module, const char *format,
                       va_list arguments);
    static int OnWarning(TIFF *tiff, void *self, const char *module, const char *format,
                         va_list arguments);

    std::FILE *stream_;
    std::uint64_t start_ = 0;
    std::string context_;
    std::string error_;
    TIFF *tiff_ = nullptr;
};

} // namespace wfhost

#endif
