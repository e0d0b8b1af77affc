// HEIC and AVIF through libheif, on small pictures made here: samples back
// from lossy and lossless files, alpha, more than 8 bits, the metadata
// blocks, files of several pictures, and the data refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <libheif/heif.h>

#include "error.h"
#include "output_file.h"
#include "picture_file.h"
#include "png_io.h"
#include "wfhost_test_support.h"

namespace wfhost::test {
namespace {

// 1 GiB, the limit handed to the readers wherever a test is not about the limit itself.
constexpr std::uint64_t kCap = 1ULL << 30;

// Encodes in memory; unless told otherwise, lossy at quality 90 and without metadata.
std::vector<std::uint8_t> Encode(const Image &image, FileFormat format,
                                 const PictureMetadata &metadata = {}, int quality = 90,
                                 bool lossless = false) {
    return EncodedBytes(image, metadata,
                        {.format = format, .heif = {.quality = quality, .lossless = lossless}});
}

// A gentle ramp, which lossy coding reproduces closely. On a 48x32 picture it runs from 20 to 20 +
// 94 + 62 + 60 = 236, so it fits 8 bits without wrapping.
unsigned Smooth(int x, int y, int c) {
    return static_cast<unsigned>(20 + x * 2 + y * 2 + c * 30);
}

// Walks a's samples and indexes b alike, so both must have the same format; callers assert that
// first. The smaller is subtracted from the larger because an unsigned difference would wrap.
unsigned LargestDifference(const Image &a, const Image &b) {
    unsigned largest = 0;
    for (std::size_t i = 0; i < a.sampleCount(); ++i) {
        const unsigned x = a.sample(i);
        const unsigned y = b.sample(i);
        largest = std::max(largest, x > y ? x - y : y - x);
    }
    return largest;
}

// Each case goes through both formats. Keeping 10 of 16 bits leaves steps of 65535 / 1023, about
// 64, so rounding is off by up to about 32 and 33 is allowed. 12 * 257 is the 8-bit tolerance of
// 12 in 16-bit units.
TEST(Heif, SamplesComeBackFromLossyAndLosslessFiles) {
    const struct {
        const char *what;
        int channels;
        int depth;
        bool lossless;
        unsigned tolerance; // in the picture's own units
    } cases[] = {
        {"RGB, lossless", 3, 8, true, 0},
        {"RGBA, lossless", 4, 8, true, 0},
        {"16-bit RGB, lossless: 10 bits kept", 3, 16, true, 33},
        {"RGB, lossy at 90", 3, 8, false, 12},
        {"RGBA, lossy at 90", 4, 8, false, 12},
        {"16-bit RGBA, lossy at 90", 4, 16, false, 12 * 257},
    };
    for (const FileFormat format : {FileFormat::Avif, FileFormat::Heic}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(FormatExtension(format)) + ": " + c.what);
            const Image image = MakeImage(48, 32, c.channels, c.depth, [&](int x, int y, int ch) {
                const unsigned v = ch == 3 ? 255 - static_cast<unsigned>(x * 2) : Smooth(x, y, ch);
                return c.depth == 16 ? v * 257 + 77 : v;
            });
            const Picture back = DecodedBytes(Encode(image, format, {}, 90, c.lossless));
            EXPECT_EQ(back.format, format);
            // An assertion, not an expectation: a picture of another size or channel count must
            // not reach the sample comparison.
            ASSERT_EQ(FormatOf(back.image), FormatOf(image));
            EXPECT_LE(LargestDifference(image, back.image), c.tolerance);
        }
    }
}

// A gray and alpha picture comes back with four channels. Pixel p's gray, at index 2p going in, is
// looked for at 4p and 4p + 2, and its alpha at 4p + 3. The file is lossless, so the values must
// match exactly.
TEST(Heif, GrayIsWrittenAsColour) {
    const Image gray = MakeImage(16, 16, 2, 8, [](int x, int, int c) {
        return c == 1 ? 200U : static_cast<unsigned>(x) * 15U;
    });
    const Picture back = DecodedBytes(Encode(gray, FileFormat::Avif, {}, 90, true));
    ASSERT_EQ(FormatOf(back.image), (PictureFormat{16, 16, 4, 8}));
    for (std::size_t pixel = 0; pixel < 256; ++pixel) {
        ASSERT_EQ(back.image.sample(pixel * 4), gray.sample(pixel * 2)) << pixel;
        ASSERT_EQ(back.image.sample(pixel * 4 + 2), gray.sample(pixel * 2)) << pixel;
        ASSERT_EQ(back.image.sample(pixel * 4 + 3), 200U) << pixel;
    }
}

// The blocks are checked in two ways, by the fields ExiftoolFields reports for the written file
// and by comparing what ReadPicture returns with what went in.
TEST(Heif, ProfileExifAndXmpAreKept) {
    const ScratchDir dir;
    PictureMetadata metadata;
    metadata.iccProfile = IccProfile{"", IccProfileBytes()};
    metadata.exif = ExifBlock();
    metadata.xmp = XmpPacket();
    for (const FileFormat format : {FileFormat::Avif, FileFormat::Heic}) {
        SCOPED_TRACE(std::string(FormatExtension(format)));
        const std::vector<std::uint8_t> bytes =
            Encode(MakeImage(16, 16, 3, 8, Smooth), format, metadata);
        const std::string path = dir.path("meta" + std::string(FormatExtension(format)));
        WriteTextFile(path, std::string(bytes.begin(), bytes.end()));
        EXPECT_EQ(ExiftoolFields(path), kFixtureFields);
        const Picture back = ReadPicture(path, kCap);
        // The next line dereferences the profile, so the test must stop here when there is none.
        ASSERT_TRUE(back.metadata.iccProfile.has_value());
        EXPECT_EQ(back.metadata.iccProfile->data, metadata.iccProfile->data);
        EXPECT_EQ(back.metadata.exif, metadata.exif);
        EXPECT_EQ(back.metadata.xmp, metadata.xmp);
    }
}

// A HEIF file of two pictures, each one gray level all over, the first the
// main one.
std::vector<std::uint8_t> TwoPictures() {
    // The libheif objects are released by hand: each image once encoded, the encoder after both,
    // and the context only after it has been written out.
    heif_context *context = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    heif_context_get_encoder_for_format(context, heif_compression_AV1, &encoder);
    // Lossless, so that the gray levels 40 and 210 can be compared exactly after decoding.
    heif_encoder_set_lossless(encoder, 1);
    for (const std::uint8_t level : {std::uint8_t{40}, std::uint8_t{210}}) {
        heif_image *image = nullptr;
        heif_image_create(10, 6, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
        heif_image_add_plane(image, heif_channel_interleaved, 10, 6, 8);
        int stride = 0;
        // A row may be padded beyond its 10 * 3 = 30 bytes, so rows are found by the stride while
        // only 30 bytes of each are filled.
        std::uint8_t *plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < 6; ++y) {
            std::fill(plane + y * stride, plane + y * stride + 30, level);
        }
        EXPECT_EQ(heif_context_encode_image(context, image, encoder, nullptr, nullptr).code,
                  heif_error_Ok);
        heif_image_release(image);
    }
    heif_encoder_release(encoder);
    std::vector<std::uint8_t> bytes;
    // libheif takes a C callback, so the lambda captures nothing and the vector reaches it as the
    // user pointer given to heif_context_write. It appends, so output arriving in several pieces
    // would still be whole.
    heif_writer writer{1, [](heif_context *, const void *data, std::size_t size, void *to) {
                           auto *out = static_cast<std::vector<std::uint8_t> *>(to);
                           const auto *from = static_cast<const std::uint8_t *>(data);
                           out->insert(out->end(), from, from + size);
                           return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
                       }};
    heif_context_write(context, &writer, &bytes);
    heif_context_free(context);
    return bytes;
}

// A scale of 1 keeps the size, and as each picture is a single gray level, the first sample of the
// output tells which one was read.
TEST(Heif, MainPictureWithANoteOrThePageAskedFor) {
    const ScratchDir dir;
    const std::vector<std::uint8_t> bytes = TwoPictures();
    WriteTextFile(dir.path("two.avif"), std::string(bytes.begin(), bytes.end()));
    const struct {
        std::vector<std::string> extra;
        int status;
        std::string message;
        unsigned level;
    } cases[] = {
        {{}, 0, "the file has 2 pictures; its main one was read (--page N reads another)", 40},
        {{"--page", "2"}, 0, "", 210},
        {{"--page", "3"}, 1, "the file has 2 pictures, not a page 3", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.extra.empty() ? "no --page" : c.extra.back());
        std::vector<std::string> args = {"resize", dir.path("two.avif"), dir.path("out.png"),
                                         "--scale", "1"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunWfhostExpecting(args, c.status, c.message);
        // Only successful runs are looked at: out.png is shared by the cases, so after the refused
        // one it would still hold the picture of the case before.
        if (c.status == 0) {
            EXPECT_EQ(ReadPngFile(dir.path("out.png"), kCap).sample(0), c.level);
        }
    }
}

TEST(Heif, RefusesWhatItCannotRead) {
    const std::vector<std::uint8_t> good =
        Encode(MakeImage(64, 64, 3, 8, Smooth), FileFormat::Avif);
    const std::vector<std::uint8_t> cut(
        good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    // The first 40 bytes stay intact, so the data still begins like a valid file. The rest is a
    // fixed pattern, the low byte of i * 131 (120 at i = 40), which makes every run the same.
    std::vector<std::uint8_t> noise = good;
    for (std::size_t i = 40; i < noise.size(); ++i) {
        noise[i] = static_cast<std::uint8_t>(i * 131);
    }
    const std::vector<std::uint8_t> header(good.begin(), good.begin() + 40);
    // The last case is a good file under a cap of 20000 bytes. Its samples alone need 64 * 64 * 3
    // = 12288, yet it must be refused, so the cap is expected to cover more than the finished
    // pixels.
    const struct {
        const char *what;
        std::vector<std::uint8_t> data;
        std::uint64_t cap;
    } cases[] = {
        {"truncated", cut, kCap},
        {"noise after the file type box", noise, kCap},
        {"the file type box alone", header, kCap},
        {"over the cap", good, 20000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Stays "accepted" unless an Error replaces it. Any other exception type is not caught
        // here and fails the test.
        std::string message = "accepted";
        try {
            DecodedBytes(c.data, c.cap);
        } catch (const Error &error) {
            message = error.what();
        }
        EXPECT_NE(message, "accepted");
        // A refusal has to fit on one line.
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

} // namespace
} // namespace wfhost::test
