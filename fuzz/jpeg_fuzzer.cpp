// libFuzzer target for wfhost's JPEG reading path: arbitrary bytes into the
// decoder (libjpeg's error handling, the EXIF orientation and ICC profile
// readers, the turning of the picture) under a small memory cap. Refusing
// the data with wfhost::Error is the expected way out; any other exception,
// a crash, a sanitizer report or an inconsistent picture is a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "error.h"
#include "jpeg_io.h"
#include "picture_file.h"

namespace {

constexpr std::uint64_t kMemoryCap = 16ULL << 20;

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "decoded picture: %s\n", what);
    std::abort();
}

void CheckPicture(const wfhost::Picture &picture) {
    const wfhost::Image &image = picture.image;
    if (picture.format != wfhost::FileFormat::Jpeg) {
        return; // the PNG path has a fuzzer of its own
    }
    if (image.width < 1 || image.height < 1 || image.width > 65535 || image.height > 65535) {
        Fail("size out of range");
    }
    if ((image.channels != 1 && image.channels != 3) || image.bitDepth != 8) {
        Fail("not 8-bit gray or RGB");
    }
    if (image.byteSize() > kMemoryCap) {
        Fail("larger than the memory cap");
    }
    if (image.samples<std::uint8_t>().size() != image.sampleCount()) {
        Fail("sample storage does not match its size");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Every input is tried as the body of an EXIF segment too.
    const int orientation = wfhost::ExifOrientation(data, size);
    if (orientation < 1 || orientation > 8) {
        Fail("orientation out of range");
    }
    try {
        CheckPicture(wfhost::DecodePicture(data, size, kMemoryCap));
    } catch (const wfhost::Error &) {
        // Refused with a message for the user: the right answer to bad data.
    }
    return 0;
}
