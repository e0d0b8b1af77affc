// The PNG reader and writer: image data deflated in bands decodes to the
// rows that went in, the kinds of PNG that libpng stores differently come
// out as plain samples, and the colour chunks, text and pixel density go
// through unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <png.h>
#include <string>
#include <vector>

#include "memory_output.h"
#include "png_bands.h"
#include "png_io.h"
#include "wfhost_test_support.h"

namespace wfhost::test {
namespace {

// Two routes produce the files under test. BandedPng and EncodePng drive the project's own writer,
// while Encode and LibpngSingleStream call libpng directly, for files to decode or a size to
// compare with. The results go through DecodePng, or are read chunk by chunk with ChunkNames where
// the order in the file matters and not just the content. Pictures come from fixed formulas, so a
// failure repeats exactly. The last test takes the same metadata through the resize command by way
// of files in a scratch directory.
constexpr std::uint64_t kCap = 1U << 24;

// The chunk types of a PNG file, in order.
std::vector<std::string> ChunkNames(const std::vector<std::uint8_t> &png) {
    // A chunk is a four-byte big-endian data length, a four-byte type, the data and a four-byte
    // CRC, so it takes 12 bytes more than its length field says. The walk starts at 8 to step over
    // the PNG signature. IHDR holds 13 bytes of data, which puts the second chunk at 8 + 12 + 13 =
    // 33. CRCs are not checked here.
    std::vector<std::string> names;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = (std::size_t{png[at]} << 24) | (std::size_t{png[at + 1]} << 16) |
                                   (std::size_t{png[at + 2]} << 8) | png[at + 3];
        // The type has no terminating zero in the file, so the length of 4 must be given.
        names.emplace_back(reinterpret_cast<const char *>(&png[at + 4]), 4);
        at += 12 + length;
    }
    return names;
}

// Samples that use the whole range and differ from row to row.
Image Noise(int width, int height, int channels, int bitDepth) {
    // The arithmetic is unsigned and wraps, so each sample depends only on x, y and c, and a
    // second call with the same arguments gives the same picture. Dropping the low 7 bits before
    // the modulo takes the sample from better mixed bits of the product. Any depth other than 16
    // gives values of 0 to 255.
    return MakeImage(width, height, channels, bitDepth, [bitDepth](int x, int y, int c) {
        std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093U ^
                          static_cast<std::uint32_t>(y) * 19349663U ^
                          static_cast<std::uint32_t>(c) * 83492791U;
        h *= 0x9E3779B1U;
        return (h >> 7) % (bitDepth == 16 ? 65536U : 256U);
    });
}

// Writes `image` through a PngWriter in bands of `bandRows`, encoding the
// bands in reverse order to show that none depends on another's result.
std::vector<std::uint8_t> BandedPng(const Image &image, int bandRows, int level) {
    // The inner block ends the writer's life before the bytes are taken from the output that it
    // writes to.
    MemoryOutput output("");
    {
        const PictureFormat format = FormatOf(image);
        PngWriter writer(output.stream(), format, {}, level, "");
        const auto *samples = static_cast<const std::uint8_t *>(image.data());
        std::vector<RowBand> bands;
        // The last band takes what is left: 203 rows in bands of 64 give 64, 64, 64 and 11. The
        // bands only point into the image's samples, so the image must outlive them.
        for (int first = 0; first < image.height; first += bandRows) {
            bands.push_back({first, std::min(bandRows, image.height - first),
                             samples + static_cast<std::size_t>(first) * format.rowBytes()});
        }
        std::vector<std::unique_ptr<EncodedBand>> encoded(bands.size());
        // The index is unsigned, so it is tested before it is decremented; the body sees size - 1
        // down to 0. Each band is given the raw rows of the band above, not its encoded form,
        // which is what lets the encoding run in any order. The first band has none above and gets
        // a null pointer.
        for (std::size_t i = bands.size(); i-- > 0;) {
            encoded[i] = writer.encodeBand(bands[i], i > 0 ? &bands[i - 1] : nullptr);
        }
        // Encoding order is free, but writing goes from the top band down, because the bands'
        // output forms one image data stream. Each encoded band is handed over to the writer.
        for (std::size_t i = 0; i < bands.size(); ++i) {
            writer.writeBand(bands[i], std::move(encoded[i]));
        }
        writer.finish({});
    }
    return output.take();
}

TEST(PngBands, DecodeToTheRowsThatWentIn) {
    // Rows of 183 or 366 bytes: the small bands prime their deflate window
    // from less than a window of the band above, the large ones from a full
    // one.
    const int formats[][2] = {{3, 8}, {4, 16}, {1, 8}, {2, 16}, {2, 8}, {3, 16}};
    // Each pair is a channel count and a bit depth. With 203 rows, a band size of 203 is the
    // single-band case and a band size of 1 makes every row after the first depend on the one
    // above it across a band edge.
    for (const auto &[channels, depth] : formats) {
        const Image image = Noise(61, 203, channels, depth);
        for (const int bandRows : {1, 7, 64, 203}) {
            for (const int level : {0, 1, 2, 6, 9}) {
                SCOPED_TRACE(std::to_string(channels) + "x" + std::to_string(depth) +
                             " bits, bands of " + std::to_string(bandRows) + ", level " +
                             std::to_string(level));
                const std::vector<std::uint8_t> png = BandedPng(image, bandRows, level);
                const Image back = DecodePng(png.data(), png.size(), kCap);
                // A wrong count ends the test here, before the sample buffers are compared. Both
                // sample widths are then compared, so the check needs no branch on the depth.
                ASSERT_EQ(back.sampleCount(), image.sampleCount());
                EXPECT_EQ(back.samples<std::uint8_t>(), image.samples<std::uint8_t>());
                EXPECT_EQ(back.samples<std::uint16_t>(), image.samples<std::uint16_t>());
            }
        }
    }
}

TEST(PngBands, CompressLikeOneStream) {
    // Noise that repeats every 8 rows: nearly all of it is back-references,
    // which must reach across band edges into the band above, or every band
    // would spell out its first 8 rows again.
    const Image image = MakeImage(300, 400, 3, 8, [](int x, int y, int c) {
        std::uint32_t h = static_cast<std::uint32_t>(x * 7919 + (y % 8) * 104729 + c * 31);
        h ^= h >> 15;
        h *= 0x2C1B3C6DU;
        h ^= h >> 12;
        h *= 0x297A2D39U;
        return (h ^ (h >> 15)) & 0xFFU;
    });
    // One band of 400 rows against ten of 40. The new content is about 7,200 bytes, the first 8
    // rows; bands that could not look back would spell that out ten times, far beyond the 10
    // percent allowed below. The whole picture has 360,000 samples, so the first limit is 45,000
    // bytes.
    const std::size_t whole = BandedPng(image, 400, 6).size();
    const std::size_t banded = BandedPng(image, 40, 6).size();
    EXPECT_LT(whole, image.sampleCount() / 8);
    EXPECT_LE(static_cast<double>(banded), 1.1 * static_cast<double>(whole));
    // Level 0 stores the filtered rows as they are.
    EXPECT_GT(BandedPng(image, 400, 0).size(), image.sampleCount());
}

// `image` (8-bit RGB) as libpng writes it in one stream at `level`, choosing
// among all five row filters by its own heuristic.
std::vector<std::uint8_t> LibpngSingleStream(const Image &image, int level) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, where setjmp then returns nonzero.
    // The empty result makes the size comparison in the caller fail too, since no banded file is
    // that small.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng failed";
        return {};
    }
    // libpng hands back the pointer to the vector through png_get_io_ptr, and each call appends
    // the next piece of the file. The flush callback is null because there is nothing to flush in
    // memory.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t size) {
            auto *bytes = static_cast<std::vector<std::uint8_t> *>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + size);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    const auto *samples = static_cast<const std::uint8_t *>(image.data());
    for (int y = 0; y < image.height; ++y) {
        png_write_row(png, samples + static_cast<std::size_t>(y) * FormatOf(image).rowBytes());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

TEST(PngBands, NoLargerThanLibpngsOwnSingleStream) {
    // Like a photograph: soft shading under grain, the detail a resize
    // leaves. Bands of 24 rows of 5.4 KB: each much shorter than the band
    // above's window that primes it.
    const Image image = MakeImage(1800, 240, 3, 8, [](int x, int y, int c) {
        std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093U ^
                          static_cast<std::uint32_t>(y) * 19349663U ^
                          static_cast<std::uint32_t>(c) * 83492791U;
        h *= 0x9E3779B1U;
        // The shade runs from 50 to 170 and the grain adds 0 to 6, so the sum stays below 256 and
        // the cast to unsigned only drops the fraction.
        const double shade = 110 + 60 * std::sin(x * 0.004 + c) * std::cos(y * 0.01);
        return static_cast<unsigned>(shade + static_cast<double>((h >> 28) % 7));
    });
    const auto single = static_cast<double>(LibpngSingleStream(image, 6).size());
    const auto banded = static_cast<double>(BandedPng(image, 24, 6).size());
    // The bands may cost at most 1 percent over the single stream. The ratio is printed on failure
    // to show how far off it is.
    EXPECT_LE(banded, 1.01 * single) << banded / single;
}

PictureMetadata EverythingKept() {
    // Every field is set, with values chosen to show mix-ups: the eight chromaticities all differ,
    // and so do the two densities, so swapped members would not compare equal.
    PictureMetadata m;
    m.iccProfile = IccProfile{"Wide gamut", IccProfileBytes()};
    m.srgbIntent = RenderingIntent::RelativeColorimetric;
    m.gamma = 45455;
    m.chromaticities = Chromaticities{31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    m.codingPoints = CodingPoints{1, 13, 0, 1};
    using Kind = TextEntry::Kind;
    // The byte \xe9 alone is not valid UTF-8 but is a Latin-1 letter, as plain text chunks hold,
    // so a conversion on the way would show. The last two strings are empty for the plain and
    // compressed kinds, whose chunks have no place for them.
    m.text = {{Kind::Plain, "Title", "Caf\xe9", "", ""},
              {Kind::Compressed, "Comment", std::string(500, 'z'), "", ""},
              {Kind::International, "Author", "\xe5\xb1\xb1\xe7\x94\xb0", "ja", "\xe8\x91\x97"},
              {Kind::CompressedInternational, "Description", "long text", "en", ""}};
    m.density = PixelDensity{3780, 1890, PixelDensity::Unit::PerMetre};
    return m;
}

void ExpectSameMetadata(const PictureMetadata &got, const PictureMetadata &want) {
    // The profile is dereferenced below, so its presence must match first. A failed ASSERT leaves
    // only this helper; the calling test goes on.
    ASSERT_EQ(got.iccProfile.has_value(), want.iccProfile.has_value());
    if (want.iccProfile) {
        EXPECT_EQ(got.iccProfile->name, want.iccProfile->name);
        EXPECT_EQ(got.iccProfile->data, want.iccProfile->data);
    }
    EXPECT_EQ(got.srgbIntent, want.srgbIntent);
    EXPECT_EQ(got.gamma, want.gamma);
    EXPECT_EQ(got.chromaticities, want.chromaticities);
    EXPECT_EQ(got.codingPoints, want.codingPoints);
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.density, want.density);
}

TEST(PngMetadata, EveryChunkRoundTrips) {
    const Image image = Noise(5, 4, 3, 8);
    const PictureMetadata metadata = EverythingKept();
    const std::vector<std::uint8_t> png = EncodePng(image, metadata);
    PictureMetadata back;
    DecodePng(png.data(), png.size(), kCap, &back);
    ExpectSameMetadata(back, metadata);
    // Colour chunks before the image data, as PNG requires.
    const std::vector<std::string> names = ChunkNames(png);
    // A name that is missing gives names.size(), which is past every real position. A colour chunk
    // that was never written therefore fails the comparison with IDAT as well.
    const auto at = [&](const char *name) {
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    for (const char *name : {"iCCP", "sRGB", "gAMA", "cHRM", "cICP", "pHYs"}) {
        EXPECT_LT(at(name), at("IDAT")) << name;
    }
}

TEST(PngMetadata, OnlyWhatTheFileHasIsWritten) {
    // A file with the sRGB chunk alone gets no gAMA or cHRM that the sRGB
    // chunk implies, and a profile beside it is not dropped.
    PictureMetadata metadata;
    metadata.srgbIntent = RenderingIntent::Perceptual;
    const Image image = Noise(3, 3, 4, 16);
    std::vector<std::uint8_t> png = EncodePng(image, metadata);
    // The whole list is compared, so an extra chunk fails as surely as a missing one.
    EXPECT_EQ(ChunkNames(png), (std::vector<std::string>{"IHDR", "sRGB", "IDAT", "IEND"}));
    // The sRGB intent is still set, so this second file has to carry both colour descriptions.
    metadata.iccProfile = IccProfile{"p", IccProfileBytes()};
    png = EncodePng(image, metadata);
    PictureMetadata back;
    DecodePng(png.data(), png.size(), kCap, &back);
    ExpectSameMetadata(back, metadata);
    EXPECT_EQ(ChunkNames(EncodePng(image)), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

// A PNG made with libpng directly, for kinds of file the writer never makes.
struct LibpngFile {
    int width = 0;
    int height = 0;
    int bitDepth = 8;
    int colourType = PNG_COLOR_TYPE_RGB;
    int interlace = PNG_INTERLACE_NONE;
    std::vector<std::vector<std::uint8_t>> rows; // as the file stores them
    std::vector<png_color> palette;
    // One alpha for each palette entry from the first on. It may be shorter than the palette, and
    // the entries beyond its end are opaque. When it is not empty, `transparent` is ignored.
    std::vector<png_byte> paletteAlpha;
    std::optional<png_color_16> transparent;
    std::vector<std::pair<std::string, std::string>> textAfterImage;
};

LibpngFile Fixture(int width, int height, int bitDepth, int colourType,
                   int interlace = PNG_INTERLACE_NONE) {
    // Only the header fields are filled in; the caller must add `height` rows, and a palette where
    // the colour type needs one.
    LibpngFile file;
    file.width = width;
    file.height = height;
    file.bitDepth = bitDepth;
    file.colourType = colourType;
    file.interlace = interlace;
    return file;
}

void Write(png_structp png, png_bytep data, std::size_t length) {
    // The pointer is the vector that WriteWithLibpng registered with png_set_write_fn.
    auto *out = static_cast<std::vector<std::uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Only plain pointers live here, since libpng reports errors by longjmp.
bool WriteWithLibpng(LibpngFile &file, png_bytepp rows, png_textp text, int textCount,
                     std::vector<std::uint8_t> *bytes) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The longjmp would skip destructors of C++ objects made after this point, so Encode owns the
    // vectors and passes in bare pointers.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, bytes, Write, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(file.width),
                 static_cast<png_uint_32>(file.height), file.bitDepth, file.colourType,
                 file.interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette and transparency have to be set before png_write_info, which writes the chunks
    // that precede the image data.
    if (!file.palette.empty()) {
        png_set_PLTE(png, info, file.palette.data(), static_cast<int>(file.palette.size()));
    }
    if (!file.paletteAlpha.empty()) {
        png_set_tRNS(png, info, file.paletteAlpha.data(),
                     static_cast<int>(file.paletteAlpha.size()), nullptr);
    } else if (file.transparent) {
        png_set_tRNS(png, info, nullptr, 0, &*file.transparent);
    }
    png_write_info(png, info);
    // png_write_image takes all the rows at once and makes the seven passes itself when the file
    // is interlaced, so `rows` holds ordinary full rows either way.
    png_write_image(png, rows);
    // Text set only now misses png_write_info and is written by png_write_end, which puts it
    // between the image data and IEND.
    if (textCount > 0) {
        png_set_text(png, info, text, textCount);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::vector<std::uint8_t> Encode(LibpngFile &file) {
    // These pointers, and those in `text`, lead into `file`, so its vectors and strings must not
    // change until the write is done. libpng takes them as non-const, which is why `file` is too.
    std::vector<png_bytep> rows;
    for (auto &row : file.rows) {
        rows.push_back(row.data());
    }
    std::vector<png_text> text(file.textAfterImage.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Clearing the struct leaves no stray values in the fields that are not set below.
        text[i] = {};
        text[i].compression = PNG_TEXT_COMPRESSION_NONE;
        text[i].key = file.textAfterImage[i].first.data();
        text[i].text = file.textAfterImage[i].second.data();
        text[i].text_length = file.textAfterImage[i].second.size();
    }
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(
        WriteWithLibpng(file, rows.data(), text.data(), static_cast<int>(text.size()), &bytes));
    return bytes;
}

TEST(PngReader, GivesPlainSamplesForEveryKindOfFile) {
    struct Case {
        const char *what;
        LibpngFile file;
        Image expected;
    };
    std::vector<Case> cases;
    {
        LibpngFile f = Fixture(3, 1, 8, PNG_COLOR_TYPE_PALETTE);
        f.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
        // Two alphas for three colours: entry 2, blue, is opaque by default. The row of indices 2,
        // 1, 0 thus becomes opaque blue, green at alpha 128 and opaque red.
        f.paletteAlpha = {255, 128};
        f.rows = {{2, 1, 0}};
        const unsigned rgba[] = {0, 0, 255, 255, 0, 255, 0, 128, 255, 0, 0, 255};
        cases.push_back(
            {"palette with transparency", f,
             MakeImage(3, 1, 4, 8, [&](int x, int, int c) { return rgba[x * 4 + c]; })});
    }
    {
        LibpngFile f = Fixture(10, 1, 1, PNG_COLOR_TYPE_GRAY);
        // Ten pixels need two bytes, and the low six bits of the second are padding that must not
        // turn into samples. A set bit becomes 255, not 1.
        f.rows = {{0xA5, 0x80}}; // 1010 0101 10
        const unsigned bits[] = {1, 0, 1, 0, 0, 1, 0, 1, 1, 0};
        cases.push_back({"one-bit gray", f,
                         MakeImage(10, 1, 1, 8, [&](int x, int, int) { return bits[x] * 255U; })});
    }
    {
        LibpngFile f = Fixture(2, 1, 16, PNG_COLOR_TYPE_GRAY);
        // The fifth member is the gray level. The first pixel, stored high byte first as 12 34,
        // matches it and gets alpha 0; the second, ABCD, gets the full 65535.
        f.transparent = png_color_16{0, 0, 0, 0, 0x1234};
        f.rows = {{0x12, 0x34, 0xAB, 0xCD}};
        const unsigned ga[] = {0x1234, 0, 0xABCD, 65535};
        cases.push_back({"16-bit gray with a transparent level", f,
                         MakeImage(2, 1, 2, 16, [&](int x, int, int c) { return ga[x * 2 + c]; })});
    }
    {
        const Image rgb = Noise(13, 11, 3, 8);
        LibpngFile f = Fixture(13, 11, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7);
        for (int y = 0; y < 11; ++y) {
            // A row is 13 * 3 = 39 bytes. The sides are not multiples of 8, so the interlacing
            // pattern is cut off at the right and bottom edges.
            const auto *row = rgb.samples<std::uint8_t>().data() + y * 39;
            f.rows.emplace_back(row, row + 39);
        }
        cases.push_back({"interlaced RGB", f, rgb});
    }
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> png = Encode(c.file);
        const Image got = DecodePng(png.data(), png.size(), kCap);
        // The shape must agree before the loop, which indexes both images with the same i.
        ASSERT_EQ(got.channels, c.expected.channels);
        ASSERT_EQ(got.bitDepth, c.expected.bitDepth);
        ASSERT_EQ(got.sampleCount(), c.expected.sampleCount());
        for (std::size_t i = 0; i < got.sampleCount(); ++i) {
            EXPECT_EQ(got.sample(i), c.expected.sample(i)) << "sample " << i;
        }
    }
}

TEST(PngReader, TextAfterTheImageDataJoinsTheMetadataAtTheEnd) {
    LibpngFile file = Fixture(2, 2, 8, PNG_COLOR_TYPE_GRAY);
    file.rows = {{1, 2}, {3, 4}};
    file.textAfterImage = {{"Software", "made after"}};
    const std::vector<std::uint8_t> png = Encode(file);
    PictureMetadata metadata;
    DecodePng(png.data(), png.size(), kCap, &metadata);
    // The size is asserted first because the next lines index the entry.
    ASSERT_EQ(metadata.text.size(), 1U);
    EXPECT_EQ(metadata.text[0].keyword, "Software");
    EXPECT_EQ(metadata.text[0].text, "made after");
}

TEST(PngMetadata, ResizeKeepsItDensityIncluded) {
    const ScratchDir dir;
    const PictureMetadata metadata = EverythingKept();
    for (const int depth : {8, 16}) {
        SCOPED_TRACE(std::to_string(depth) + " bits");
        WritePngFile(dir.path("in.png"), Noise(40, 30, 3, depth), metadata);
        // Only the width is given, so the height follows from the shape: 30 * 20 / 40 = 15.
        const RunResult run = RunWfhost({"resize", dir.path("in.png"), dir.path("out.png"), "-k",
                                         "Lanczos", "-W", "20", "--linear"});
        ASSERT_EQ(run.status, 0) << run.err;
        PictureMetadata back;
        const Image out = ReadPngFile(dir.path("out.png"), kCap, &back);
        EXPECT_EQ(out.height, 15);
        ExpectSameMetadata(back, metadata);
    }

    // Text that follows the image data stays after it.
    LibpngFile file = Fixture(4, 4, 8, PNG_COLOR_TYPE_GRAY);
    file.rows.assign(4, std::vector<std::uint8_t>(4, 9));
    file.textAfterImage = {{"Software", "made after"}};
    const std::vector<std::uint8_t> png = Encode(file);
    std::FILE *in = std::fopen(dir.path("late.png").c_str(), "wb");
    ASSERT_NE(in, nullptr);
    std::fwrite(png.data(), 1, png.size(), in);
    // Closing flushes the buffered bytes, which must be on disk before the command opens the file.
    std::fclose(in);
    const RunResult run = RunWfhost(
        {"resize", dir.path("late.png"), dir.path("out.png"), "-k", "Lanczos", "--scale", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string bytes = ReadFile(dir.path("out.png"));
    const std::vector<std::string> names =
        ChunkNames(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    // The position of tEXt is the point of this list; reading the metadata back below would not
    // tell whether it came before or after the image data.
    EXPECT_EQ(names, (std::vector<std::string>{"IHDR", "IDAT", "tEXt", "IEND"}));
    PictureMetadata back;
    ReadPngFile(dir.path("out.png"), kCap, &back);
    ASSERT_EQ(back.text.size(), 1U);
    EXPECT_EQ(back.text[0].text, "made after");
}

} // namespace
} // namespace wfhost::test
