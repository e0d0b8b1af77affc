/*
 * Lets libtiff read or write a TIFF that begins partway into an open stdio stream. The callbacks
 * shift offsets by the stream position found at construction, so libtiff sees the TIFF as starting
 * at 0. Error text is held in the object until a failure is reported, and closing releases
 * libtiff's state but leaves the stream open.
 */
#include "tiff_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/types.h>

#include "error.h"

namespace wfhost {
namespace {

// The stream and where the TIFF starts in it.
struct Handle {
    std::FILE *stream;
    std::uint64_t start;
};

Handle &HandleOf(thandle_t handle) {
    return *static_cast<Handle *>(handle);
}

tmsize_t ReadBytes(thandle_t handle, void *to, tmsize_t size) {
    return static_cast<tmsize_t>(
        std::fread(to, 1, static_cast<std::size_t>(size), HandleOf(handle).stream));
}

tmsize_t WriteBytes(thandle_t handle, void *from, tmsize_t size) {
    return static_cast<tmsize_t>(
        std::fwrite(from, 1, static_cast<std::size_t>(size), HandleOf(handle).stream));
}

// Only SEEK_SET offsets count from the TIFF's start; the other modes are already relative. With a
// start of 100, seeking to 8 moves the stream to 108 and returns 8.
toff_t Seek(thandle_t handle, toff_t offset, int whence) {
    const Handle &h = HandleOf(handle);
    const auto target = static_cast<off_t>(whence == SEEK_SET ? offset + h.start : offset);
    if (fseeko(h.stream, target, whence) != 0) {
        return static_cast<toff_t>(-1);
    }
    return static_cast<toff_t>(ftello(h.stream)) - h.start;
}

int Close(thandle_t) {
    return 0;
}

toff_t Size(thandle_t handle) {
    const Handle &h = HandleOf(handle);
    const off_t at = ftello(h.stream);
    if (at < 0 || fseeko(h.stream, 0, SEEK_END) != 0) {
        return 0;
    }
    // The old position is put back because libtiff does not expect a size query to move the
    // stream.
    const off_t end = ftello(h.stream);
    fseeko(h.stream, at, SEEK_SET);
    return end < 0 ? 0 : static_cast<toff_t>(end) - h.start;
}

int Map(thandle_t, void **, toff_t *) {
    return 0;
}

void Unmap(thandle_t, void *, toff_t) {}

} // namespace

TiffFile::TiffFile(std::FILE *stream, const char *mode, std::uint64_t memoryCap,
                   std::string context)
    : stream_(stream), context_(std::move(context)) {
    const off_t at = ftello(stream);
    start_ = at < 0 ? 0 : static_cast<std::uint64_t>(at);
    auto *handle = new Handle{stream, start_};
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    // Clamped so that a huge cap does not turn negative in the signed tmsize_t.
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        options, static_cast<tmsize_t>(std::min<std::uint64_t>(memoryCap, INT64_MAX)));
    // libtiff keeps this pointer, so the object must stay at the same address while the TIFF is
    // open.
    TIFFOpenOptionsSetErrorHandlerExtR(options, &TiffFile::OnError, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &TiffFile::OnWarning, this);
    // "m": no memory mapping (the stream may be data in memory).
    const std::string fullMode = std::string(mode) + "m";
    tiff_ = TIFFClientOpenExt("TIFF", fullMode.c_str(), handle, ReadBytes, WriteBytes, Seek, Close,
                              Size, Map, Unmap, options);
    TIFFOpenOptionsFree(options);
    if (tiff_ == nullptr) {
        // A throwing constructor never reaches the destructor, so the handle is freed here.
        delete handle;
        fail(mode[0] == 'r' ? "not a TIFF file this reader can open" : "cannot start the TIFF");
    }
}

TiffFile::~TiffFile() {
    if (tiff_ != nullptr) {
        close();
    }
}

// Needs an open tiff_. The flush comes first because TIFFClose returns no result, and the handle
// is deleted last because TIFFClose still uses the callbacks.
bool TiffFile::close() {
    thandle_t handle = TIFFClientdata(tiff_);
    const bool written = TIFFGetMode(tiff_) == O_RDONLY || TIFFFlush(tiff_) == 1;
    TIFFClose(tiff_);
    tiff_ = nullptr;
    delete static_cast<Handle *>(handle);
    return written;
}

std::string TiffFile::takeError(const std::string &otherwise) {
    std::string message = error_.empty() ? otherwise : error_;
    error_.clear();
    return message;
}

void TiffFile::fail(const std::string &what) {
    throw Error(context_ + what + " (" + takeError() + ")");
}

int TiffFile::OnError(TIFF *, void *self, const char *, const char *format, va_list arguments) {
    auto &file = *static_cast<TiffFile *>(self);
    // Keeps the first message since the last takeError, cut to 511 characters; later ones are
    // often just consequences.
    if (file.error_.empty()) {
        char message[512];
        std::vsnprintf(message, sizeof message, format, arguments);
        file.error_ = message;
    }
    return 1; // handled: libtiff's global handler prints nothing
}

int TiffFile::OnWarning(TIFF *, void *, const char *, const char *, va_list) {
    return 1; // warnings are about data libtiff read anyway
}

} // namespace wfhost
