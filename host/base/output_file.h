// Writes an output so that a user's files come to no harm:
//   - "-" is standard output;
//   - a symbolic link is followed (through any chain) to the file it names,
//     and that file is the target, so the link itself stays a link;
//   - a regular file, or a new one, is written to a temporary file beside
//     it, renamed over it only on commit(); a replaced file keeps its
//     permission bits, owner, group and extended attributes as far as the
//     user may set them; a file that is never committed is removed, and a
//     signal that ends the process removes it too. Where the file system
//     can, the temporary file has no name until commit() (O_TMPFILE), so
//     that even a death no handler sees (SIGKILL, a crash) leaves nothing;
//   - a regular file the user may not write is refused, as cp would refuse
//     it, although the folder would let it be renamed over;
//   - a FIFO, character device (a terminal, /dev/null) or Unix socket is
//     written straight through: never renamed over, never replaced;
//   - a directory or a block device is refused.
#ifndef WFHOST_OUTPUT_FILE_H
#define WFHOST_OUTPUT_FILE_H

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "temporary_files.h"

namespace wfhost {

class OutputFile {
public:
    enum class Content {
        Binary, // refused on a terminal named "-": it would garble the screen
        Text,
    };

    // Throws Error when the target cannot be written.
    explicit OutputFile(std::string target, Content content = Content::Binary);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    std::FILE *stream() { return stream_; }
    // As the user named it.
    const std::string &target() const { return target_; }
    // For messages: "standard output", or the name in quotes.
    std::string shownName() const;

    // For a file that can simply be made again (the demo's pictures): its
    // contents are not forced to the disk before the rename, which costs a
    // disk write for each of hundreds of small files. A crash soon after
    // may then leave it empty.
    void skipSync() { sync_ = false; }

    // Flushes and closes; a temporary file stays where it is until commit().
    // Throws Error (and removes the temporary file) when writing failed.
    void finish();
    // finish(), then renames the temporary file over the target.
    void commit();

private:
    // The target, refused when it is empty or ends in "/".
    const std::string &checkedName() const;
    // Refuses an existing target that is a directory or a block device.
    void refuseKind(const struct stat &info) const;
    // A FIFO, character device or socket: opened and written as it is.
    int openStraightThrough(const std::string &path, const struct stat &info) const;
    // A temporary file beside `path`, to be renamed over it; it takes the
    // permissions of `replaced`, or those of a new file when that is null.
    int openReplacement(const std::string &path, const struct stat *replaced);
    int createTemporary(const std::string &path);
    // A file without a name in `folder`, or -1 where the file system or the
    // system cannot give one.
    int createUnnamed(const std::filesystem::path &folder);
    // Gives the unnamed temporary file the name temporary_ beside the
    // destination.
    void nameUnnamed();
    void discard() noexcept;

    std::string target_;
    std::string destination_; // the file renamed over; empty when written through
    std::string temporary_;   // empty while the temporary file has no name
    int unnamed_ = -1;        // the temporary file without a name, until commit()
    std::unique_ptr<TemporaryFileGuard> guard_;
    std::FILE *stream_ = nullptr;
    bool standardOutput_ = false;
    bool finished_ = false;
    bool sync_ = true;
};

// Several outputs that appear together: each is written and finished in
// turn, and commitAll() renames them all at the end, so a failure on the way
// leaves every target as it was.
class OutputGroup {
public:
    OutputFile &add(std::string target, OutputFile::Content content = OutputFile::Content::Binary);
    void commitAll();
    const std::vector<std::unique_ptr<OutputFile>> &files() const { return files_; }

private:
    std::vector<std::unique_ptr<OutputFile>> files_;
};

// A folder for outputs, made with any missing parents on construction. The
// folders it made are removed again on destruction when they are still
// empty, so that a run that wrote nothing leaves no trace.
class OutputFolder {
public:
    // Throws Error when the folder cannot be made or a file is in the way.
    explicit OutputFolder(const std::filesystem::path &folder);
    ~OutputFolder();
    OutputFolder(const OutputFolder &) = delete;
    OutputFolder &operator=(const OutputFolder &) = delete;

private:
    std::vector<std::filesystem::path> made_; // deepest first
};

// Whether `output` names the very file `input` reads, by whatever path (the
// same name, a symbolic or hard link, standard input or output redirected
// from it; "-" is standard input as an input, standard output as an
// output): writing it would replace the picture being read.
bool IsSameFile(const std::string &input, const std::string &output);

void WriteText(OutputFile &file, std::string_view content);
void WriteTextFile(const std::string &path, std::string_view content);

} // namespace wfhost

#endif
