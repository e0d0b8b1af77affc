/*
 * Writes output through a hidden temporary file that replaces the target in a single rename. The
 * constructor creates the temporary and opens the stream, the caller writes to it, and commit()
 * closes and renames it. Whichever way an uncommitted file ends, discard() closes the stream and
 * removes the temporary, leaving an existing target as it was.
 */
#include "output_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "error.h"

namespace wfhost {
namespace {

std::string SystemError() {
    return std::strerror(errno);
}

// umask reports the current mask only by setting a new one, so the old mask is put back straight
// away.
mode_t CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// A stream on the file that mkstemp made, which it made private, with the
// mode a plain create would have given it. Null on failure, with errno set
// and the descriptor closed.
std::FILE *OpenWithPlainMode(int descriptor) {
    std::FILE *stream = nullptr;
    if (fchmod(descriptor, 0666 & ~CurrentUmask()) == 0) {
        stream = fdopen(descriptor, "wb");
    }
    if (stream == nullptr) {
        // close may overwrite errno, which the caller still needs for its message.
        const int error = errno;
        close(descriptor);
        errno = error;
    }
    return stream;
}

} // namespace

OutputFile::OutputFile(std::string target) : target_(std::move(target)) {
    const std::filesystem::path path(target_);
    if (path.filename().empty()) {
        throw Error("output '" + target_ + "' names a directory, not a file");
    }
    if (std::filesystem::is_directory(path)) {
        throw Error("output '" + target_ + "' is a directory");
    }
    std::filesystem::path temporary = path;
    // The temporary sits in the target's directory so that the rename stays on one file system.
    // For "out/a.png" the template is "out/.a.png.tmp-XXXXXX"; mkstemp needs the six X's at the
    // end and fills them in place.
    temporary.replace_filename("." + path.filename().string() + ".tmp-XXXXXX");
    temporary_ = temporary.string();
    const int descriptor = mkstemp(temporary_.data());
    if (descriptor < 0) {
        const std::string reason = SystemError();
        temporary_.clear();
        throw Error("cannot create '" + target_ + "': " + reason);
    }
    stream_ = OpenWithPlainMode(descriptor);
    if (stream_ == nullptr) {
        const std::string reason = SystemError();
        // The destructor won't run after a throw from the constructor, so the temporary is removed
        // here.
        discard();
        throw Error("cannot create '" + target_ + "': " + reason);
    }
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::discard() noexcept {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporary_.empty()) {
        std::remove(temporary_.c_str());
        temporary_.clear();
    }
}

// Call this once at most: stream() is null afterwards. The stream is given up before the result is
// tested, so discard() cannot close it a second time.
void OutputFile::commit() {
    const bool written = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
    const int closed = std::fclose(std::exchange(stream_, nullptr));
    if (!written || closed != 0) {
        const std::string reason = SystemError();
        discard();
        throw Error("cannot write '" + target_ + "': " + reason);
    }
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const std::string reason = SystemError();
        discard();
        throw Error("cannot write '" + target_ + "': " + reason);
    }
    temporary_.clear();
}

// If the write fails, the destructor of `file` removes the partial temporary.
void WriteTextFile(const std::string &path, std::string_view content) {
    OutputFile file(path);
    if (std::fwrite(content.data(), 1, content.size(), file.stream()) != content.size()) {
        throw Error("cannot write '" + path + "': " + SystemError());
    }
    file.commit();
}

} // namespace wfhost
