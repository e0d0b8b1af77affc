// Helpers for the end-to-end tests: run the wfhost executable in a scratch
// directory and make small PNG fixtures there.
#ifndef WFHOST_TEST_SUPPORT_H
#define WFHOST_TEST_SUPPORT_H

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "image.h"
#include "jpeg_io.h"
#include "picture_file.h"
#include "picture_metadata.h"
#include "picture_stream.h"

namespace wfhost::test {

struct RunResult {
    int status = -1; // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
    long peakKiB = 0; // the most memory the program held at once (resident)
};

// The sanitizer this build runs under, if any (the compilers say so in
// different ways).
#if defined(__SANITIZE_THREAD__)
#define WFHOST_TEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define WFHOST_TEST_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(WFHOST_TEST_THREAD_SANITIZER)
#define WFHOST_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WFHOST_TEST_SANITIZED 1
#endif
#endif

#if defined(WFHOST_TEST_SANITIZED)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#if defined(WFHOST_TEST_THREAD_SANITIZER)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// Whether peak memory figures mean anything in this build: a sanitizer's
// shadow memory swamps them.
inline constexpr bool kPeakMemoryIsMeaningful = !kSanitizedBuild;

// A fresh directory under the system's temporary folder, removed afterwards.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    std::string path(const std::string &name) const { return (root_ / name).string(); }
    // The names in the directory, or in its subfolder `folder`.
    std::set<std::string> entries(const std::string &folder = {}) const;

private:
    std::filesystem::path root_;
};

struct RunOptions {
    std::string input = "/dev/null";        // file given as standard input
    std::string directory;                  // working directory; empty: the test's own
    std::string output;                     // file for standard output; empty: captured
    int user = -1;                          // user and group id to run as; -1: ours
    std::vector<std::string> environment{}; // "NAME=VALUE", added to this one's
};

// Runs wfhost with `args` (no shell interpretation of the arguments) and
// waits for it.
RunResult RunWfhost(const std::vector<std::string> &args, const RunOptions &options = {});
// Runs wfhost with `args` and expects exit status `status` and standard
// error that is empty (`message` empty) or holds `message`.
RunResult RunWfhostExpecting(const std::vector<std::string> &args, int status,
                             const std::string &message);
// The same for any program (a tool found on PATH, say).
RunResult RunProgram(const std::string &program, const std::vector<std::string> &args,
                     const RunOptions &options = {});
// The wfhost executable under test.
std::string WfhostPath();

// Starts wfhost without waiting for it: standard input and output on
// /dev/null, standard error on `errors` (a terminal, say), with the
// variables of `environment` ("NAME=VALUE") added to this one's.
int StartWfhost(const std::vector<std::string> &args, const std::string &errors = "/dev/null",
                const std::vector<std::string> &environment = {});
// Waits for a started wfhost: its exit status, or 128 + the signal that
// ended it.
int WaitForWfhost(int pid);

std::string PluginPath();
std::string BrokenPluginPath();
std::string NoEntryPluginPath();
// A module that names another build of wfhost (foreign_module.c).
std::string ForeignModulePath();
// The hostile plug-ins (hostile_plugin.c): records that attack the host, an
// entry point that crashes past record 0, one that never returns null.
std::string HostileRecordsPath();
std::string HostileEntryPath();
std::string HostileEndlessPath();

// A picture of the given format filled by `value(x, y, channel)`.
template <typename F>
Image MakeImage(int width, int height, int channels, int bitDepth, F value) {
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.bitDepth = bitDepth;
    image.allocate();
    std::size_t at = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                image.setSample(at++, value(x, y, c));
            }
        }
    }
    return image;
}

// An ICC profile (version 4, made by lcms2) for RGB with sRGB's primaries
// and white point and a pure power tone curve of `gamma`, the same bytes
// from every call.
std::vector<std::uint8_t> GammaProfile(double gamma);

// `image` encoded as `settings` say, through a file (libtiff goes back to
// the header at the end, so memory streams will not do), and the bytes
// decoded again with no file name in the messages.
std::vector<std::uint8_t> EncodedBytes(const Image &image, const PictureMetadata &metadata,
                                       const EncodeSettings &settings);
Picture DecodedBytes(const std::vector<std::uint8_t> &bytes, std::uint64_t memoryCap = 1ULL << 30);

// Hands out the rows of a picture held in memory, which must outlive it,
// without touching the heap; fails after `failAfter` rows when asked to.
class MemoryReader final : public PictureReader {
public:
    explicit MemoryReader(const Image &image, int failAfter = -1);
    void readRows(std::uint8_t *rows, int count) override;

private:
    const Image &image_;
    int failAfter_;
    int next_ = 0;
};

// Writes `image` as a JPEG file with `metadata`.
void WriteJpegFile(const std::string &path, const Image &image,
                   const PictureMetadata &metadata = {}, int quality = kDefaultJpegQuality);

// A small well-formed ICC profile for RGB data: the header and one tone
// curve. (libpng refuses a profile whose compressed chunk is very short, so
// the curve has enough entries to keep it from compressing to nothing.)
std::vector<std::uint8_t> IccProfileBytes();

// Builds a TIFF structure in one byte order: directories of entries whose
// values are laid out after them.
class TiffStructure {
public:
    explicit TiffStructure(bool bigEndian) : bigEndian_(bigEndian) {
        const std::uint8_t mark = bigEndian ? 'M' : 'I';
        bytes_ = {mark, mark};
        number(42, 2);
        number(8, 4);
    }

    struct Field {
        std::uint16_t tag;
        std::uint16_t type;                // 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL
        std::vector<std::uint32_t> values; // ASCII: the text's bytes
    };

    // Appends a directory of `fields`, each value after it unless it fits
    // in its entry; where in the structure each value held in its entry
    // is, for patch() (a sub-directory's offset, known later).
    std::vector<std::size_t> directory(const std::vector<Field> &fields) {
        std::vector<std::size_t> slots;
        number(static_cast<std::uint32_t>(fields.size()), 2);
        std::size_t values = bytes_.size() + 12 * fields.size() + 4;
        std::vector<std::uint8_t> tail;
        for (const Field &field : fields) {
            const std::size_t unit = field.type == 5   ? 8
                                     : field.type == 4 ? 4
                                     : field.type == 3 ? 2
                                                       : 1;
            const std::size_t count =
                field.type == 5 ? field.values.size() / 2 : field.values.size();
            number(field.tag, 2);
            number(field.type, 2);
            number(static_cast<std::uint32_t>(count), 4);
            std::vector<std::uint8_t> value;
            for (const std::uint32_t v : field.values) {
                append(value, v, field.type == 3 ? 2 : field.type == 2 ? 1 : 4);
            }
            if (unit * count <= 4) {
                slots.push_back(bytes_.size());
                value.resize(4, 0);
                bytes_.insert(bytes_.end(), value.begin(), value.end());
            } else {
                number(static_cast<std::uint32_t>(values + tail.size()), 4);
                tail.insert(tail.end(), value.begin(), value.end());
            }
        }
        number(0, 4);
        bytes_.insert(bytes_.end(), tail.begin(), tail.end());
        if (bytes_.size() % 2 != 0) {
            bytes_.push_back(0); // the next directory starts on a word
        }
        return slots;
    }

    std::size_t size() const { return bytes_.size(); }
    void patch(std::size_t at, std::uint32_t value) {
        std::vector<std::uint8_t> four;
        append(four, value, 4);
        std::copy(four.begin(), four.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    void append(std::vector<std::uint8_t> &to, std::uint32_t value, int bytes) const {
        for (int i = 0; i < bytes; ++i) {
            const int shift = 8 * (bigEndian_ ? bytes - 1 - i : i);
            to.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }
    void number(std::uint32_t value, int bytes) { append(bytes_, value, bytes); }

    bool bigEndian_;
    std::vector<std::uint8_t> bytes_;
};

// An EXIF block (TIFF-structured, in either byte order) with a camera's
// make, model and copyright, an EXIF directory (exposure 1/250, ISO 200,
// taken 2024:05:06 07:08:09) and a GPS directory (latitude 51 30 15 N).
std::vector<std::uint8_t> ExifBlock(bool bigEndian = false);

// An XMP packet that rates the picture 4 and names its creator tool.
std::string XmpPacket();

// What exiftool reads in a file of the fields that ExifBlock and XmpPacket
// set, one "Name: value" line each (numbers as numbers), and those lines
// for a file that has both.
std::string ExiftoolFields(const std::string &path);
inline constexpr const char *kFixtureFields = "Make: Test Camera Co\n"
                                              "Model: Model 7\n"
                                              "Copyright: (c) Someone\n"
                                              "ExposureTime: 0.004\n"
                                              "ISO: 200\n"
                                              "DateTimeOriginal: 2024:05:06 07:08:09\n"
                                              "GPSLatitude: 51.5041666666667\n"
                                              "GPSLatitudeRef: N\n"
                                              "Rating: 4\n";

std::string ReadFile(const std::string &path);
// The lines of `text`, in order, without their line ends.
std::vector<std::string> Lines(const std::string &text);

} // namespace wfhost::test

#endif
