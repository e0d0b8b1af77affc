// The JPEG reader and writer as library functions, on small pictures made
// here: formats, quality, the ICC profile, EXIF orientation, pixel density
// and the data they refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "error.h"
#include "jpeg_io.h"
#include "memory_output.h"
#include "picture_file.h"
#include "wfhost_test_support.h"

namespace wfhost::test {
namespace {

// Encodes small computed pictures into memory, decodes them again and compares samples, metadata
// or the text of the refusal. EncodeJpeg, DecodeJpeg and Refusal carry most tests; for
// orientation, ExifSegment builds the metadata by hand and WithSegment splices it into an encoded
// picture. The test of reduced decoding works on files instead, because it has to ask the opened
// reader for a smaller size before it takes the format and the rows. JPEG is lossy, so samples are
// compared within a tolerance, while metadata and refusals mostly have to match exactly.
constexpr std::uint64_t kCap = 1ULL << 30;

// The whole picture goes to the writer as a single band that points into the image's own samples,
// so the image must stay alive until the writer is done. The metadata is passed both at
// construction and to finish().
std::vector<std::uint8_t> EncodeJpeg(const Image &image, const PictureMetadata &metadata = {},
                                     int quality = kDefaultJpegQuality) {
    MemoryOutput output("");
    {
        // The inner block destroys the writer before output.take(), so it no longer holds the
        // stream when the bytes are taken.
        JpegWriter writer(output.stream(), FormatOf(image), metadata, quality, "");
        RowBand band;
        band.count = image.height;
        band.rows = static_cast<const std::uint8_t *>(image.data());
        writer.writeBand(band, nullptr);
        writer.finish(metadata);
    }
    return output.take();
}

Picture DecodeJpeg(const std::vector<std::uint8_t> &bytes, std::uint64_t cap = kCap) {
    return DecodePicture(bytes.data(), bytes.size(), cap);
}

// Turns the outcome into text, so that a test can compare the reason directly: the message of the
// Error, or "accepted" when decoding succeeds. An exception of another type is not caught and
// fails the test.
std::string Refusal(const std::vector<std::uint8_t> &bytes, std::uint64_t cap = kCap) {
    try {
        DecodeJpeg(bytes, cap);
    } catch (const Error &error) {
        return error.what();
    }
    return "accepted";
}

// A smooth picture that JPEG keeps closely at high quality.
unsigned Smooth(int x, int y, int c) {
    return static_cast<unsigned>(40 + x * 5 + y * 3 + c * 40);
}

// The loop runs over the samples of a, so b must have at least as many. Converting to double
// before subtracting keeps a negative difference from wrapping: 10 against 13 gives 3.
double LargestDifference(const Image &a, const Image &b) {
    double largest = 0;
    for (std::size_t i = 0; i < a.sampleCount(); ++i) {
        largest = std::max(largest, std::fabs(static_cast<double>(a.sample(i)) - b.sample(i)));
    }
    return largest;
}

TEST(Jpeg, GrayAndColourComeBackCloseAtHighQuality) {
    for (const int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        const Image image = MakeImage(24, 16, channels, 8, Smooth);
        const Picture back = DecodeJpeg(EncodeJpeg(image, {}, 100));
        EXPECT_EQ(back.format, FileFormat::Jpeg);
        // Size, channels and depth are asserted, not just expected, because the comparison below
        // walks both pictures with one index.
        ASSERT_EQ(back.image.width, 24);
        ASSERT_EQ(back.image.height, 16);
        ASSERT_EQ(back.image.channels, channels);
        ASSERT_EQ(back.image.bitDepth, 8);
        EXPECT_LE(LargestDifference(image, back.image), 3.0);
    }
}

TEST(Jpeg, LowerQualityGivesSmallerFilesAndLargerErrors) {
    // The remainder makes neighbouring samples jump, which gives the encoder fine detail to
    // discard as quality falls; a smooth picture would show less difference.
    const Image image = MakeImage(64, 48, 3, 8, [](int x, int y, int c) {
        return static_cast<unsigned>((x * 37 + y * 91 + c * 53) % 256);
    });
    // These starting values let the first quality pass both comparisons, whatever its size and
    // error.
    std::size_t previousSize = SIZE_MAX;
    double previousError = -1;
    for (const int quality : {98, 90, 75, 40, 10}) {
        SCOPED_TRACE(quality);
        const std::vector<std::uint8_t> bytes = EncodeJpeg(image, {}, quality);
        const double error = LargestDifference(image, DecodeJpeg(bytes).image);
        EXPECT_LT(bytes.size(), previousSize);
        // The size must shrink strictly, but the error may stay equal, since it is the largest of
        // all samples and need not grow at each step.
        EXPECT_GE(error, previousError);
        previousSize = bytes.size();
        previousError = error;
    }
}

TEST(Jpeg, AlphaIsFlattenedOntoWhiteAndSixteenBitsRounded) {
    struct Case {
        const char *what;
        int channels;
        int bitDepth;
        unsigned colour;
        // Alpha is given on the 8-bit scale and multiplied by 257 for 16-bit pictures, so 255
        // becomes 65535. Cases with 1 or 3 channels have no alpha and ignore it.
        unsigned alpha;
        unsigned expected; // each colour sample after decoding
    };
    // Black with alpha 128 over white leaves 255 - 128 = 127. A 16-bit sample of 257 * 60 = 15420
    // comes back as 60, because 257 maps the 8-bit range exactly onto the 16-bit one.
    const Case cases[] = {
        {"transparent gray", 2, 8, 0, 0, 255},    {"opaque gray", 2, 8, 100, 255, 100},
        {"half-covered RGB", 4, 8, 0, 128, 127},  {"16-bit RGB", 3, 16, 257 * 60, 0, 60},
        {"transparent 16-bit", 4, 16, 0, 0, 255}, {"16-bit gray", 1, 16, 257 * 200, 0, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const bool alpha = c.channels == 2 || c.channels == 4;
        const Image image = MakeImage(16, 8, c.channels, c.bitDepth, [&](int, int, int channel) {
            return alpha && channel == c.channels - 1 ? c.alpha * (c.bitDepth == 16 ? 257U : 1U)
                                                      : c.colour;
        });
        const Image back = DecodeJpeg(EncodeJpeg(image, {}, 100)).image;
        // Flattening drops the alpha channel, so 4 channels come back as 3 and 2 as 1.
        ASSERT_EQ(back.channels, c.channels >= 3 ? 3 : 1);
        for (std::size_t i = 0; i < back.sampleCount(); ++i) {
            EXPECT_NEAR(back.sample(i), c.expected, 1.0) << "sample " << i;
        }
    }
}

TEST(Jpeg, IccProfileAndDensitySurviveARoundTrip) {
    const Image image = MakeImage(16, 16, 3, 8, Smooth);
    // The larger profile needs two APP2 segments (each holds at most 65519
    // bytes of it).
    for (const std::size_t size : {std::size_t{132}, std::size_t{100000}}) {
        SCOPED_TRACE(size);
        PictureMetadata metadata;
        IccProfile profile;
        for (std::size_t i = 0; i < size; ++i) {
            // The i / 251 term keeps the bytes from repeating every 256, so a profile whose
            // segments were joined in the wrong order or at a wrong offset would not compare
            // equal.
            profile.data.push_back(static_cast<std::uint8_t>(i * 7 + i / 251));
        }
        metadata.iccProfile = profile;
        // The two directions differ so that swapping them would be noticed.
        metadata.density = PixelDensity{300, 150, PixelDensity::Unit::PerInch};
        const Picture back = DecodeJpeg(EncodeJpeg(image, metadata));
        ASSERT_TRUE(back.metadata.iccProfile.has_value());
        EXPECT_EQ(back.metadata.iccProfile->data, profile.data);
        ASSERT_TRUE(back.metadata.density.has_value());
        EXPECT_EQ(*back.metadata.density, (PixelDensity{300, 150, PixelDensity::Unit::PerInch}));
    }
    const Picture plain = DecodeJpeg(EncodeJpeg(image));
    // A picture written without a profile must come back with none, not with an empty one.
    EXPECT_FALSE(plain.metadata.iccProfile.has_value());
    EXPECT_FALSE(plain.metadata.density.has_value()) << "JFIF's default 1:1 is no density";
}

// An APP1 segment holding a TIFF header and one IFD with the orientation.
std::vector<std::uint8_t> ExifSegment(int orientation, bool bigEndian) {
    std::vector<std::uint8_t> body = {'E', 'x', 'i', 'f', 0, 0};
    // Appends the low bytes of value in the chosen order: 0x0112 as two bytes is 01 12 in
    // big-endian and 12 01 in little-endian.
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
            body.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    };
    body.push_back(bigEndian ? 'M' : 'I');
    body.push_back(bigEndian ? 'M' : 'I');
    put(42, 2);
    // TIFF offsets count from the byte-order mark, not from the start of the segment; mark, 42 and
    // this offset take 2 + 2 + 4 = 8 bytes.
    put(8, 4);      // the IFD follows the header
    put(2, 2);      // two entries: an unrelated one, then the orientation
    put(0x010F, 2); // Make, ASCII, 4 bytes in place
    put(2, 2);
    put(4, 4);
    for (const char byte : {'w', 'f', 'h', '\0'}) {
        body.push_back(static_cast<std::uint8_t>(byte));
    }
    // Tag 0x0112 is the orientation, with type 3 (a 16-bit number) and count 1. The value fills
    // the first two bytes of a four-byte field and zeros pad the rest; written as one 32-bit
    // number it would land in the wrong half in big-endian order.
    put(0x0112, 2);
    put(3, 2);
    put(1, 4);
    put(static_cast<std::uint32_t>(orientation), 2);
    put(0, 2);
    put(0, 4); // no next IFD
    std::vector<std::uint8_t> segment = {0xFF, 0xE1};
    // The length counts its own two bytes but not the marker: a body of 44 bytes gives 46. JPEG
    // stores it high byte first, whatever order the TIFF data uses.
    const std::size_t length = body.size() + 2;
    segment.push_back(static_cast<std::uint8_t>(length >> 8));
    segment.push_back(static_cast<std::uint8_t>(length));
    for (const std::uint8_t byte : body) {
        segment.push_back(byte);
    }
    return segment;
}

// The JPEG with `segment` inserted right after its start-of-image marker.
std::vector<std::uint8_t> WithSegment(const std::vector<std::uint8_t> &jpeg,
                                      const std::vector<std::uint8_t> &segment) {
    // The input must hold at least the two marker bytes. No length elsewhere needs changing, since
    // each segment states only its own.
    std::vector<std::uint8_t> bytes = {jpeg[0], jpeg[1]};
    for (const std::uint8_t byte : segment) {
        bytes.push_back(byte);
    }
    for (std::size_t i = 2; i < jpeg.size(); ++i) {
        bytes.push_back(jpeg[i]);
    }
    return bytes;
}

TEST(Jpeg, ExifOrientationTurnsThePictureUpright) {
    // Four flat quadrants of a 32x16 gray picture, told apart after turning
    // by the value at each quadrant's centre.
    constexpr int kWidth = 32;
    constexpr int kHeight = 16;
    // Numbers the quadrants 0 and 1 along the top, 2 and 3 along the bottom, as an index into
    // levels: (24, 12) gives 3, so 230. The borders fall on multiples of 8, JPEG's block size, so
    // each 8x8 block is flat and survives coding almost unchanged.
    const auto quadrant = [](int x, int y) { return (x >= kWidth / 2 ? 1 : 0) + (y >= 8 ? 2 : 0); };
    const unsigned levels[] = {20, 90, 160, 230};
    const Image image =
        MakeImage(kWidth, kHeight, 1, 8, [&](int x, int y, int) { return levels[quadrant(x, y)]; });
    const std::vector<std::uint8_t> plain = EncodeJpeg(image, {}, 100);
    // Where the centre of each stored quadrant must appear once turned, for
    // orientations 1 to 8: (x, y) of a picture that is W x H or H x W.
    struct Turn {
        int orientation;
        int width;
        int height;
        // turned position of stored point (x, y)
        std::pair<int, int> (*place)(int x, int y);
    };
    // For orientation 6 the stored point (8, 4) moves to (16 - 1 - 4, 8) = (11, 8) in a picture 16
    // wide and 32 high. Sides swap for orientations 5 to 8 only.
    const Turn turns[] = {
        {1, kWidth, kHeight,
         [](int x, int y) {
             return std::pair{x, y};
         }},
        {2, kWidth, kHeight,
         [](int x, int y) {
             return std::pair{kWidth - 1 - x, y};
         }},
        {3, kWidth, kHeight,
         [](int x, int y) {
             return std::pair{kWidth - 1 - x, kHeight - 1 - y};
         }},
        {4, kWidth, kHeight,
         [](int x, int y) {
             return std::pair{x, kHeight - 1 - y};
         }},
        {5, kHeight, kWidth,
         [](int x, int y) {
             return std::pair{y, x};
         }},
        {6, kHeight, kWidth,
         [](int x, int y) {
             return std::pair{kHeight - 1 - y, x};
         }},
        {7, kHeight, kWidth,
         [](int x, int y) {
             return std::pair{kHeight - 1 - y, kWidth - 1 - x};
         }},
        {8, kHeight, kWidth,
         [](int x, int y) {
             return std::pair{y, kWidth - 1 - x};
         }},
    };
    for (const Turn &turn : turns) {
        for (const bool bigEndian : {false, true}) {
            SCOPED_TRACE("orientation " + std::to_string(turn.orientation) +
                         (bigEndian ? ", big-endian" : ", little-endian"));
            const Image back =
                DecodeJpeg(WithSegment(plain, ExifSegment(turn.orientation, bigEndian))).image;
            // The size is asserted first, because the sample index below is computed from the
            // decoded width.
            ASSERT_EQ(back.width, turn.width);
            ASSERT_EQ(back.height, turn.height);
            for (const auto &[x, y] :
                 {std::pair{8, 4}, std::pair{24, 4}, std::pair{8, 12}, std::pair{24, 12}}) {
                const auto [tx, ty] = turn.place(x, y);
                const std::size_t at =
                    static_cast<std::size_t>(ty) * static_cast<std::size_t>(back.width) +
                    static_cast<std::size_t>(tx);
                EXPECT_NEAR(back.sample(at), levels[quadrant(x, y)], 4.0)
                    << "stored (" << x << ", " << y << ") at (" << tx << ", " << ty << ")";
            }
        }
    }
    // Malformed EXIF is no orientation at all.
    std::vector<std::uint8_t> broken = ExifSegment(6, false);
    // Ten bytes from the end cut into the orientation entry: the next-IFD offset, the padding, the
    // value and half of the count go, while the tag and the type stay.
    broken.erase(broken.end() - 10, broken.end());
    // The segment length is corrected to 36, so the JPEG around it stays well formed and only the
    // EXIF data inside is short.
    const std::size_t length = broken.size() - 2;
    broken[2] = static_cast<std::uint8_t>(length >> 8);
    broken[3] = static_cast<std::uint8_t>(length);
    // Orientation 6 would have made the picture 16 wide; a width of 32 shows that it was ignored
    // and the picture still accepted.
    EXPECT_EQ(DecodeJpeg(WithSegment(plain, broken)).image.width, kWidth);
}

TEST(Jpeg, ShrinkOnLoadTakesTheSmallestScaleThatLeavesTheSizeAsked) {
    // A 100x60 picture as stored; turned by orientation 6 it is 60x100.
    const Image image = MakeImage(100, 60, 3, 8, [](int x, int y, int c) {
        return static_cast<unsigned>(30 + x + y + c * 40);
    });
    const std::vector<std::uint8_t> plain = EncodeJpeg(image, {}, 95);
    const std::vector<std::uint8_t> turned = WithSegment(plain, ExifSegment(6, false));
    struct Case {
        const char *what;
        bool turned;
        int minWidth, minHeight; // asked of the upright picture
        int width, height;       // decoded, upright
    };
    // The candidates are 100x60, 50x30, 25x15 and 13x8, the last from 12.5 and 7.5 rounded up.
    // Asking for 13x16 rules out 13x8 and also 25x15, whose height is one short, so 50x30 is
    // chosen. Turned, a quarter is 15x25, which misses the 26 asked for, so half is taken.
    const Case cases[] = {
        {"half is just enough", false, 50, 30, 50, 30},
        {"a quarter", false, 25, 15, 25, 15},
        {"an eighth, sizes rounded up", false, 13, 8, 13, 8},
        {"one pixel short of half: full size", false, 51, 30, 100, 60},
        {"both directions must keep the size", false, 13, 16, 50, 30},
        {"nothing asked: an eighth", false, 1, 1, 13, 8},
        {"turned: the upright sides count", true, 30, 50, 30, 50},
        {"turned, too tall for a quarter", true, 15, 26, 30, 50},
    };
    const ScratchDir dir;
    for (const auto &[name, bytes] : {std::pair{"plain.jpg", &plain}, {"turned.jpg", &turned}}) {
        // The temporary stream is closed at the end of the statement, so each file is complete
        // before OpenPicture reads it.
        std::ofstream(dir.path(name), std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes->data()),
                   static_cast<std::streamsize>(bytes->size()));
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // As resize opens it: the reader that turns it upright on top.
        const PictureSource source =
            OpenPicture(dir.path(c.turned ? "turned.jpg" : "plain.jpg"), kCap, 0);
        PictureReader &reader = *source.reader;
        // The reduction is requested before format() is called, so that the format, and the buffer
        // sized from it, describe the smaller picture.
        reader.shrinkOnLoad(c.minWidth, c.minHeight);
        const PictureFormat format = reader.format();
        EXPECT_EQ(format.width, c.width);
        EXPECT_EQ(format.height, c.height);
        {
            // The rows are the picture, reduced: every row reads, and the
            // ramp is where it was in the full picture.
            std::vector<std::uint8_t> rows(format.rowBytes() *
                                           static_cast<std::size_t>(format.height));
            reader.readRows(rows.data(), format.height);
            if (!c.turned) {
                const int x = format.width / 2;
                const int y = format.height / 2;
                // Each decoded pixel is a block of `scale` pixels square.
                const int scale = (100 + format.width - 1) / format.width;
                // Maps the centre of a reduced pixel to full-size coordinates. At 13x8, x = 6 and
                // y = 4 give 51.5 and 35.5, so the first channel should be near 30 + 51.5 + 35.5 =
                // 117.
                const double fullX = (x + 0.5) * scale - 0.5;
                const double fullY = (y + 0.5) * scale - 0.5;
                const std::size_t at = format.rowBytes() * static_cast<std::size_t>(y) +
                                       static_cast<std::size_t>(x) * 3;
                EXPECT_NEAR(rows[at], 30 + fullX + fullY, 3.0);
            }
        }
    }
}

TEST(Jpeg, BadDataIsRefusedWithAReason) {
    const Image image = MakeImage(64, 64, 3, 8, [](int x, int y, int c) {
        return static_cast<unsigned>((x * y + c * 50) % 256);
    });
    // The untouched picture has to be accepted first; otherwise the refusals below could come from
    // the encoder's output instead of the damage done to it.
    const std::vector<std::uint8_t> good = EncodeJpeg(image);
    EXPECT_EQ(Refusal(good), "accepted");
    const std::vector<std::uint8_t> half(good.begin(),
                                         good.begin() + static_cast<long>(good.size() / 2));
    EXPECT_EQ(Refusal(half), "the JPEG data is truncated");
    const std::vector<std::uint8_t> headerOnly(good.begin(), good.begin() + 20);
    EXPECT_EQ(Refusal(headerOnly), "the JPEG data is truncated");
    EXPECT_EQ(Refusal({0xFF, 0xD8, 0xFF, 0x00, 0x00}), "the JPEG data is truncated");
    // A frame header claiming 12-bit samples, which this reader cannot give.
    std::vector<std::uint8_t> twelveBit = good;
    // Looks for the baseline frame header FF C0. Two length bytes follow the marker, so the sample
    // precision is at i + 4, and the loop bound keeps that index inside the data. Only the first
    // match is changed.
    for (std::size_t i = 0; i + 4 < twelveBit.size(); ++i) {
        if (twelveBit[i] == 0xFF && twelveBit[i + 1] == 0xC0) {
            twelveBit[i + 4] = 12;
            break;
        }
    }
    // The part in brackets is the JPEG library's own wording, so a library that phrases it
    // differently would fail this comparison.
    EXPECT_EQ(Refusal(twelveBit), "bad JPEG data (Unsupported JPEG data precision 12)");
    EXPECT_NE(Refusal(good, 1000).find("memory cap"), std::string::npos);
    // 64 * 64 * 3 = 12288 is exactly the size of the decoded samples in bytes, so a cap equal to
    // the need must be enough.
    EXPECT_EQ(Refusal(good, 64 * 64 * 3), "accepted");
}

} // namespace
} // namespace wfhost::test
