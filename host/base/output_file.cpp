#include "output_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "error.h"

namespace wfhost {
namespace {

constexpr const char *kStandardOutput = "-";

std::string Described(const std::string &target) {
    return target == kStandardOutput ? std::string("standard output") : "'" + target + "'";
}

std::string SystemError(int error) {
    return std::strerror(error);
}

// The file a chain of symbolic links ends at (which need not exist yet).
std::string ResolveSymlinks(const std::string &target) {
    std::filesystem::path current = target;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return current.string();
        }
        std::error_code error;
        const std::filesystem::path next = std::filesystem::read_symlink(current, error);
        if (error) {
            throw Error("cannot follow the link " + Described(target) + ": " + error.message());
        }
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    throw Error("cannot write " + Described(target) + ": too many levels of symbolic links");
}

// The process's file-creation mask, read without changing it where the
// system tells it (umask() alone cannot read it without setting it, which
// would race with files other threads create meanwhile).
mode_t CreationMask() {
    static mode_t mask = 022;
    static std::once_flag read;
    std::call_once(read, [] {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Umask:", 0) == 0) {
                mask = static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
                return;
            }
        }
        mask = umask(022);
        umask(mask);
    });
    return mask;
}

std::string RandomSuffix() {
    thread_local std::mt19937_64 random(std::random_device{}() ^
                                        static_cast<std::uint64_t>(getpid()));
    static constexpr char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix(8, ' ');
    for (char &c : suffix) {
        c = kAlphabet[random() % (sizeof kAlphabet - 1)];
    }
    return suffix;
}

// A hidden name beside `path` for its temporary file, short enough to stay
// within the name limit.
std::string TemporaryName(const std::string &path) {
    const std::filesystem::path beside(path);
    const std::string name = beside.filename().string().substr(0, NAME_MAX - 32);
    return (beside.parent_path() / ("." + name + ".tmp-" + RandomSuffix())).string();
}

// Temporary files always get a name from the start, as on file systems
// without unnamed ones, when WFHOST_NAMED_TEMPORARIES is set (for the tests
// of that way, and for looking at a write in progress).
bool NamedTemporariesOnly() {
    static const bool named = std::getenv("WFHOST_NAMED_TEMPORARIES") != nullptr;
    return named;
}

// Extended attributes (ACLs and security labels among them). Those this
// user may not set (trusted.*, some labels) are left behind, as a copy made
// by the user would leave them.
void CopyAttributes(const std::string &original, int descriptor) {
    const ssize_t listSize = llistxattr(original.c_str(), nullptr, 0);
    if (listSize <= 0) {
        return;
    }
    std::vector<char> names(static_cast<std::size_t>(listSize));
    const ssize_t listed = llistxattr(original.c_str(), names.data(), names.size());
    std::vector<char> value;
    for (ssize_t at = 0; at < listed;
         at += static_cast<ssize_t>(std::strlen(&names[static_cast<std::size_t>(at)])) + 1) {
        const char *name = &names[static_cast<std::size_t>(at)];
        const ssize_t size = lgetxattr(original.c_str(), name, nullptr, 0);
        if (size < 0) {
            continue;
        }
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = lgetxattr(original.c_str(), name, value.data(), value.size());
        if (got >= 0 &&
            fsetxattr(descriptor, name, value.data(), static_cast<std::size_t>(got), 0) != 0) {
            continue; // not this user's to set
        }
    }
}

// Gives the replacement what the replaced file had, as far as this user may:
// owner and group, extended attributes, then the permission bits, last,
// since a change of owner clears the set-id bits.
void KeepMetadata(int descriptor, const std::string &original, const struct stat &info) {
    // A user cannot give a file away: the replacement is then theirs, in
    // the file's group where they belong to it, else in their own.
    if (fchown(descriptor, info.st_uid, info.st_gid) != 0 &&
        fchown(descriptor, static_cast<uid_t>(-1), info.st_gid) != 0) {
        errno = 0;
    }
    CopyAttributes(original, descriptor);
    if (fchmod(descriptor, info.st_mode & 07777) != 0) {
        throw Error(std::string("cannot keep the permissions: ") + SystemError(errno));
    }
}

int ConnectSocket(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        return -1;
    }
    if (connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const int error = errno;
        close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

} // namespace

OutputFile::OutputFile(std::string target, Content content) : target_(std::move(target)) {
    if (target_ == kStandardOutput) {
        if (content == Content::Binary && isatty(STDOUT_FILENO) != 0) {
            throw Error("standard output is a terminal: redirect it to a file or a pipe");
        }
        stream_ = stdout;
        standardOutput_ = true;
        return;
    }
    const std::string resolved = ResolveSymlinks(checkedName());
    struct stat info {};
    const bool exists = stat(resolved.c_str(), &info) == 0;
    if (!exists && errno != ENOENT) {
        throw Error("cannot write " + Described(target_) + ": " + SystemError(errno));
    }
    if (exists) {
        refuseKind(info);
        // The folder may let the file be renamed over, but the user may not
        // change it: replacing it would be a liberty cp does not take.
        if (S_ISREG(info.st_mode) && faccessat(AT_FDCWD, resolved.c_str(), W_OK, AT_EACCESS) != 0) {
            throw Error("cannot write " + Described(target_) + ": " + SystemError(errno));
        }
    }
    const int descriptor = exists && !S_ISREG(info.st_mode)
                               ? openStraightThrough(resolved, info)
                               : openReplacement(resolved, exists ? &info : nullptr);
    stream_ = fdopen(descriptor, "wb");
    if (stream_ == nullptr) {
        const int error = errno;
        close(descriptor);
        discard();
        throw Error("cannot write " + Described(target_) + ": " + SystemError(error));
    }
}

const std::string &OutputFile::checkedName() const {
    if (target_.empty()) {
        throw Error("the output file name is empty");
    }
    if (target_.back() == '/') {
        throw Error("output " + Described(target_) + " names a directory, not a file");
    }
    return target_;
}

void OutputFile::refuseKind(const struct stat &info) const {
    if (S_ISDIR(info.st_mode)) {
        throw Error("output " + Described(target_) + " is a directory");
    }
    if (S_ISBLK(info.st_mode)) {
        throw Error("output " + Described(target_) +
                    " is a block device; wfhost writes only to files, pipes and character devices");
    }
}

int OutputFile::openStraightThrough(const std::string &path, const struct stat &info) const {
    const int descriptor = S_ISSOCK(info.st_mode)
                               ? ConnectSocket(path)
                               : open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        throw Error("cannot write " + Described(target_) + ": " + SystemError(errno));
    }
    return descriptor;
}

int OutputFile::openReplacement(const std::string &path, const struct stat *replaced) {
    const int descriptor = createTemporary(path);
    destination_ = path;
    try {
        if (replaced != nullptr) {
            KeepMetadata(descriptor, path, *replaced);
        } else if (fchmod(descriptor, 0666 & ~CreationMask()) != 0) {
            throw Error(std::string("cannot set the permissions: ") + SystemError(errno));
        }
    } catch (const Error &error) {
        close(descriptor);
        discard();
        throw Error("cannot write " + Described(target_) + ": " + error.what());
    }
    return descriptor;
}

int OutputFile::createTemporary(const std::string &path) {
    const std::filesystem::path beside(path);
    const int unnamed = createUnnamed(beside.has_parent_path() ? beside.parent_path() : ".");
    if (unnamed >= 0) {
        // The stream writes through a copy of the descriptor; this one stays
        // open to give the file its name on commit().
        const int writer = fcntl(unnamed, F_DUPFD_CLOEXEC, 0);
        if (writer >= 0) {
            unnamed_ = unnamed;
            return writer;
        }
        close(unnamed);
    }
    for (int attempt = 0;; ++attempt) {
        temporary_ = TemporaryName(path);
        guard_ = std::make_unique<TemporaryFileGuard>(temporary_);
        const int descriptor =
            open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (descriptor >= 0) {
            return descriptor;
        }
        const int error = errno;
        guard_.reset();
        temporary_.clear();
        if (error != EEXIST || attempt == 100) {
            throw Error("cannot create " + Described(target_) + ": " + SystemError(error));
        }
    }
}

int OutputFile::createUnnamed(const std::filesystem::path &folder) {
#if defined(O_TMPFILE)
    // Naming the file later goes through /proc/self/fd.
    if (NamedTemporariesOnly() || access("/proc/self/fd", X_OK) != 0) {
        return -1;
    }
    return open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
#else
    static_cast<void>(folder);
    return -1;
#endif
}

void OutputFile::nameUnnamed() {
    const std::string descriptor = "/proc/self/fd/" + std::to_string(unnamed_);
    for (int attempt = 0;; ++attempt) {
        // From here until the rename the file has a name, which a signal
        // that ends the process removes.
        temporary_ = TemporaryName(destination_);
        guard_ = std::make_unique<TemporaryFileGuard>(temporary_);
        if (linkat(AT_FDCWD, descriptor.c_str(), AT_FDCWD, temporary_.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            break;
        }
        const int error = errno;
        guard_.reset();
        temporary_.clear();
        if (error != EEXIST || attempt == 100) {
            discard();
            throw Error("cannot write " + Described(target_) + ": " + SystemError(error));
        }
    }
    close(std::exchange(unnamed_, -1));
}

std::string OutputFile::shownName() const {
    return Described(target_);
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::discard() noexcept {
    if (stream_ != nullptr && !standardOutput_) {
        std::fclose(stream_);
    }
    stream_ = nullptr;
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        temporary_.clear();
    }
    if (unnamed_ >= 0) {
        close(std::exchange(unnamed_, -1)); // and the file without a name is gone
    }
    guard_.reset();
}

void OutputFile::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    errno = 0;
    bool written = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
    int error = errno;
    // Replacing a file: its new contents reach the disk before the rename
    // does, so a crash cannot leave an empty file where the old one was.
    if (written && sync_ && !destination_.empty() && fsync(fileno(stream_)) != 0) {
        written = false;
        error = errno;
    }
    if (standardOutput_) {
        stream_ = nullptr;
    } else if (std::fclose(std::exchange(stream_, nullptr)) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        discard();
        throw Error("cannot write " + Described(target_) + ": " +
                    (error != 0 ? SystemError(error) : std::string("write error")));
    }
}

void OutputFile::commit() {
    finish();
    if (unnamed_ >= 0) {
        nameUnnamed();
    }
    if (temporary_.empty()) {
        return; // written straight through
    }
    if (std::rename(temporary_.c_str(), destination_.c_str()) != 0) {
        const int error = errno;
        discard();
        throw Error("cannot write " + Described(target_) + ": " + SystemError(error));
    }
    temporary_.clear();
    guard_.reset();
}

OutputFile &OutputGroup::add(std::string target, OutputFile::Content content) {
    files_.push_back(std::make_unique<OutputFile>(std::move(target), content));
    return *files_.back();
}

void OutputGroup::commitAll() {
    for (const std::unique_ptr<OutputFile> &file : files_) {
        file->finish();
    }
    for (const std::unique_ptr<OutputFile> &file : files_) {
        file->commit();
    }
}

OutputFolder::OutputFolder(const std::filesystem::path &folder) {
    std::error_code error;
    std::filesystem::path clean = folder.lexically_normal();
    if (!clean.has_filename()) {
        clean = clean.parent_path(); // "out/" is "out"
    }
    for (std::filesystem::path level = clean; !level.empty() && level != level.root_path();
         level = level.parent_path()) {
        if (std::filesystem::symlink_status(level, error).type() !=
            std::filesystem::file_type::not_found) {
            break;
        }
        made_.push_back(level);
    }
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder)) {
        const std::string reason = error ? error.message() : std::string("a file is in the way");
        for (const std::filesystem::path &level : made_) {
            std::filesystem::remove(level, error);
        }
        throw Error("cannot create directory '" + folder.string() + "': " + reason);
    }
}

OutputFolder::~OutputFolder() {
    std::error_code notEmpty;
    for (const std::filesystem::path &level : made_) {
        if (!std::filesystem::remove(level, notEmpty)) {
            break; // it holds files, and so do the folders above it
        }
    }
}

bool IsSameFile(const std::string &input, const std::string &output) {
    struct stat read {};
    struct stat written {};
    const bool readKnown =
        input == "-" ? fstat(STDIN_FILENO, &read) == 0 : stat(input.c_str(), &read) == 0;
    const bool writtenKnown = output == kStandardOutput ? fstat(STDOUT_FILENO, &written) == 0
                                                        : stat(output.c_str(), &written) == 0;
    // Only a regular file can be replaced; a device read and written (a
    // terminal) is no picture to lose.
    return readKnown && writtenKnown && S_ISREG(read.st_mode) && S_ISREG(written.st_mode) &&
           read.st_dev == written.st_dev && read.st_ino == written.st_ino;
}

void WriteText(OutputFile &file, std::string_view content) {
    if (std::fwrite(content.data(), 1, content.size(), file.stream()) != content.size()) {
        throw Error("cannot write " + file.shownName() + ": " + SystemError(errno));
    }
}

void WriteTextFile(const std::string &path, std::string_view content) {
    OutputFile file(path, OutputFile::Content::Text);
    WriteText(file, content);
    file.commit();
}

} // namespace wfhost
