// libFuzzer target for one of wfhost's picture readers: arbitrary bytes into
// the reading path (format detection, the reader, its metadata and the
// EXIF, XMP and profile handling behind it) under a
// small memory cap. The build makes one fuzzer per format from this file,
// WFHOST_FUZZED_FORMAT naming the format ("png", "jpeg"); an input that
// turns out to be another format is left to that format's fuzzer.
// Refusing the data with wfhost::Error is the expected way out; any other
// exception, a crash, a sanitizer report or a picture that breaks its own
// invariants is a fault. The fuzzers run with libFuzzer's memory and time
// limits (.ci/run), so that a file that takes far more memory or time than
// its size warrants is found too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "error.h"
#include "photo_metadata.h"
#include "picture_file.h"

namespace {

// Small enough that the fuzzer's own memory limit is never the one that
// stops a huge picture.
constexpr std::uint64_t kMemoryCap = 16ULL << 20;

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "decoded picture: %s\n", what);
    std::abort();
}

// Looked up on first use: the table of names is another file's static.
wfhost::FileFormat FuzzedFormat() {
    static const wfhost::FileFormat format = [] {
        const std::optional<wfhost::FileFormat> named = wfhost::FormatNamed(WFHOST_FUZZED_FORMAT);
        if (!named) {
            Fail("the fuzzed format has no name wfhost knows");
        }
        return *named;
    }();
    return format;
}

void CheckPicture(const wfhost::Picture &picture) {
    const wfhost::Image &image = picture.image;
    if (image.width < 1 || image.height < 1 || image.width > wfhost::kMaxImageDimension ||
        image.height > wfhost::kMaxImageDimension) {
        Fail("size out of range");
    }
    if (image.channels < 1 || image.channels > 4 || (image.bitDepth != 8 && image.bitDepth != 16)) {
        Fail("unknown sample format");
    }
    if (image.byteSize() > kMemoryCap || wfhost::MetadataBytes(picture.metadata) > kMemoryCap) {
        Fail("larger than the memory cap");
    }
    // Exactly one of the two buffers holds the samples.
    const std::size_t held =
        image.samples<std::uint8_t>().size() + image.samples<std::uint16_t>().size();
    if (held != image.sampleCount()) {
        Fail("sample storage does not match its size");
    }
}

} // namespace

// The HEIF and exiv2 code is linked in, where wfhost loads it as modules.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    wfhost::LinkHeif(wfhost::LinkedHeif());
    wfhost::LinkPhotoMetadata(wfhost::LinkedPhotoMetadata());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (wfhost::FormatOfSignature(data, size) != FuzzedFormat()) {
        return -1; // another format's, or none: not kept in this corpus
    }
    try {
        CheckPicture(wfhost::DecodePicture(data, size, kMemoryCap));
    } catch (const wfhost::Error &) {
        // Refused with a message for the user: the right answer to bad data.
    }
    return 0;
}
