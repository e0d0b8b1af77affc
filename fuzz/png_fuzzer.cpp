// libFuzzer target for wfhost's PNG reading path: arbitrary bytes into the
// decoder under a small memory cap. Refusing the data with wfhost::Error is
// the expected way out; any other exception, a crash, a sanitizer report or
// a picture that breaks its own invariants is a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "error.h"
#include "png_io.h"

namespace {

// Small enough that the fuzzer's own memory limit is never the one that
// stops a huge picture.
constexpr std::uint64_t kMemoryCap = 16ULL << 20;

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "decoded picture: %s\n", what);
    std::abort();
}

void CheckPicture(const wfhost::Image &image) {
    if (image.width < 1 || image.height < 1 || image.width > wfhost::kMaxImageDimension ||
        image.height > wfhost::kMaxImageDimension) {
        Fail("size out of range");
    }
    if (image.channels < 1 || image.channels > 4 || (image.bitDepth != 8 && image.bitDepth != 16)) {
        Fail("unknown sample format");
    }
    if (image.byteSize() > kMemoryCap) {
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    try {
        CheckPicture(wfhost::DecodePng(data, size, kMemoryCap));
    } catch (const wfhost::Error &) {
        // Refused with a message for the user: the right answer to bad data.
    }
    return 0;
}
