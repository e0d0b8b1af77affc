// The TIFF reader and writer, on small files made here with libtiff itself:
// the layouts the reader takes (bit depths, photometrics, alpha, strips,
// tiles, planes, compressions), what the writer writes and that it reads
// back exactly, the metadata both keep, pages, and the files refused.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <tiffio.h>

#include "error.h"
#include "output_file.h"
#include "picture_file.h"
#include "png_io.h"
#include "tiff_io.h"
#include "wfhost_test_support.h"

namespace wfhost::test {
namespace {

// The size limit for decoding, far above what these fixtures need. Only the case that tests the
// limit passes a smaller one.
constexpr std::uint64_t kCap = 1ULL << 30;

using SampleOf = std::function<unsigned(int x, int y, int sample)>;

// How a fixture is stored.
struct Layout {
    // With no field given, a layout is a 9x7 8-bit RGB page in uncompressed strips. The cases name
    // just what differs, and C++ wants designated initialisers in declaration order, so moving a
    // field here breaks them.
    int width = 9;
    int height = 7;
    int samples = 3;
    int bits = 8;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    int tile = 0;         // tile side; 0: strips
    int rowsPerStrip = 0; // 0: libtiff's choice
    // These are counted within `samples`: RGBA is 4 samples, 1 of them extra.
    int extras = 0;       // extra samples, of these kinds:
    std::array<std::uint16_t, 2> extra = {};
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    int pages = 1; // each page one pixel narrower than the one before
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
};

// Packs samples `first`, `first + step`, ... of row `y` of plane `plane`
// (all samples when contiguous) at `bits` each, starting at column `x0`
// for `columns` columns.
std::vector<std::uint8_t> Packed(const Layout &layout, const SampleOf &value, int y, int x0,
                                 int columns, int plane) {
    // With separate planes a row holds one sample per pixel and `plane` says which. When
    // contiguous, `plane` is ignored and the samples of a pixel follow each other.
    const bool separate = layout.planar == PLANARCONFIG_SEPARATE;
    const int perPixel = separate ? 1 : layout.samples;
    // Rounded up to whole bytes: 11 columns of 2 bits are 22 bits and take 3 bytes. The buffer
    // starts as zeros, which the OR below needs and which leaves the padding bits clear.
    std::vector<std::uint8_t> out(
        (static_cast<std::size_t>(columns) * static_cast<unsigned>(perPixel * layout.bits) + 7) /
        8);
    std::size_t bit = 0;
    for (int x = x0; x < x0 + columns; ++x) {
        for (int s = 0; s < perPixel; ++s) {
            // Tiles at the right and bottom reach past the picture. Those positions are filled
            // with 0, and `value` is never called outside the page.
            const unsigned v =
                x < layout.width && y < layout.height ? value(x, y, separate ? plane : s) : 0;
            if (layout.bits == 16) {
                // Wide samples are copied in the machine's own byte order, which is how libtiff
                // expects them from its caller.
                const auto wide = static_cast<std::uint16_t>(v);
                std::memcpy(out.data() + bit / 8, &wide, 2);
            } else if (layout.bits == 32) {
                const auto wide = static_cast<std::uint32_t>(v);
                std::memcpy(out.data() + bit / 8, &wide, 4);
            } else {
                // Fills each byte from its high bits down: the second 2-bit sample is shifted left
                // by 8 - 2 - 2 = 4. This needs a depth that divides 8, so that no sample crosses a
                // byte, and a value that fits in it.
                out[bit / 8] |= static_cast<std::uint8_t>(
                    v << (8 - static_cast<unsigned>(layout.bits) - bit % 8));
            }
            bit += static_cast<unsigned>(layout.bits);
        }
    }
    return out;
}

// Writes one page: first the tags, then the samples, then the directory. The tags have to come
// first because libtiff works out the sizes of strips and tiles from them. It returns void so that
// it can use ASSERT.
void WritePage(TIFF *tiff, const Layout &layout, const SampleOf &value) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, layout.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, layout.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, layout.sampleFormat);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.planar);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, layout.orientation);
    if (layout.extras > 0) {
        // TIFFSetField takes variable arguments, so the compiler cannot check them. This tag wants
        // the count and then a pointer to the kinds.
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(layout.extras),
                     layout.extra.data());
    }
    if (layout.photometric == PHOTOMETRIC_PALETTE) {
        // Entry i: red rises, green falls, blue stays mid-grey.
        const std::size_t entries = std::size_t{1} << layout.bits;
        // One table per colour, each refilled to suit the depth of the page being written.
        static std::vector<std::uint16_t> map[3];
        for (std::vector<std::uint16_t> &channel : map) {
            channel.assign(entries, 0);
        }
        for (std::size_t i = 0; i < entries; ++i) {
            // At 4 bits, entry 5 is 5 * 65535 / 15 = 21845 in red and 43690 in green. Red is 85 *
            // 257, so it comes down to 85 at 8 bits without rounding.
            map[0][i] = static_cast<std::uint16_t>(i * 65535 / (entries - 1));
            map[1][i] = static_cast<std::uint16_t>(65535 - map[0][i]);
            map[2][i] = 0x8080;
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    const bool separate = layout.planar == PLANARCONFIG_SEPARATE;
    // Contiguous pages go through the loops once, as plane 0.
    const int planes = separate ? layout.samples : 1;
    if (layout.tile > 0) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, layout.tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, layout.tile);
        for (int plane = 0; plane < planes; ++plane) {
            for (int ty = 0; ty < layout.height; ty += layout.tile) {
                // A page 37 wide with tiles of 16 gets tiles at 0, 16 and 32. The last holds 5
                // real columns and 11 of padding.
                for (int tx = 0; tx < layout.width; tx += layout.tile) {
                    std::vector<std::uint8_t> tile;
                    // libtiff takes a whole tile at a time, so full rows are gathered even where
                    // the tile hangs over the edge.
                    for (int y = ty; y < ty + layout.tile; ++y) {
                        const std::vector<std::uint8_t> row =
                            Packed(layout, value, y, tx, layout.tile, plane);
                        tile.insert(tile.end(), row.begin(), row.end());
                    }
                    ASSERT_GE(TIFFWriteTile(tiff, tile.data(), static_cast<std::uint32_t>(tx),
                                            static_cast<std::uint32_t>(ty), 0,
                                            static_cast<std::uint16_t>(plane)),
                              0);
                }
            }
        }
    } else {
        // Without a fixed number of rows libtiff chooses one, and it does so from the tags already
        // set, so this cannot move above them.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                     layout.rowsPerStrip > 0 ? static_cast<std::uint32_t>(layout.rowsPerStrip)
                                             : TIFFDefaultStripSize(tiff, 0));
        // Plane by plane and from top to bottom, as compressed strips have to be written in
        // sequence.
        for (int plane = 0; plane < planes; ++plane) {
            for (int y = 0; y < layout.height; ++y) {
                std::vector<std::uint8_t> row = Packed(layout, value, y, 0, layout.width, plane);
                ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y),
                                            static_cast<std::uint16_t>(plane)),
                          1);
            }
        }
    }
    // Closes the page. The next call to WritePage on the same handle then starts a new one, which
    // is how files of several pages are made.
    ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
}

void WriteTiff(const std::string &path, Layout layout, const SampleOf &value) {
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    for (int page = 0; page < layout.pages; ++page) {
        WritePage(tiff, layout, value);
        // `layout` is a copy, so the caller's stays as it was. Three pages starting at 12 are 12,
        // 11 and 10 wide, and the width alone tells which page was read.
        --layout.width;
    }
    TIFFClose(tiff);
}

std::vector<std::uint8_t> FileBytes(const std::string &path) {
    const std::string text = ReadFile(path);
    return {text.begin(), text.end()};
}

// Gives the message that decoding fails with, or "accepted" when it succeeds. Only Error is
// caught: any other exception goes on to gtest and fails the test.
std::string Refusal(const std::vector<std::uint8_t> &bytes, std::uint64_t cap = kCap) {
    try {
        DecodePicture(bytes.data(), bytes.size(), cap);
    } catch (const Error &error) {
        return error.what();
    }
    return "accepted";
}

// A sample that differs at every pixel and channel, up to `max`.
unsigned Varied(int x, int y, int c, unsigned max) {
    // Multiplying by large odd numbers scatters neighbours over the range: at 8 bits the step from
    // x = 0 to x = 1 is 7919 % 256 = 239. With `max` 1 the result is a checkerboard.
    return static_cast<unsigned>(x * 7919 + y * 104729 + c * 15485863) % (max + 1);
}

TEST(TiffReader, TakesEveryLayoutItKnows) {
    const auto varied8 = [](int x, int y, int c) { return Varied(x, y, c, 255); };
    const auto varied16 = [](int x, int y, int c) { return Varied(x, y, c, 65535); };
    // Makes a generator of samples `width` bits deep: 2 bits give 0 to 3. It ignores the channel,
    // as these pages have one sample per pixel.
    const auto bits = [](unsigned width) {
        return [width](int x, int y, int) { return Varied(x, y, 0, (1U << width) - 1); };
    };
    struct Case {
        const char *what;
        Layout layout;
        SampleOf stored;
        // What the reader must deliver, which may differ from what is stored: the 4-bit palette
        // page has one sample per pixel but comes out as three channels of 8 bits.
        int channels;
        int depth;
        SampleOf expected; // the samples read, channel by channel
        // The largest difference allowed per sample. Only the JPEG case sets it, because that
        // compression loses detail; the others must match exactly.
        unsigned tolerance = 0;
    };
    // Where a case gives the same function twice, the reader must return the stored samples
    // unchanged. Shallow grey is stretched to 8 bits, so that the top value 3 of a 2-bit page
    // becomes 3 * 85 = 255, and a page where white is zero is inverted as well.
    const Case cases[] = {
        {"8-bit RGB, LZW, strips of 3 rows",
         {.compression = COMPRESSION_LZW, .rowsPerStrip = 3},
         varied8,
         3,
         8,
         varied8},
        {"16-bit gray+alpha, Deflate, 16x16 tiles, partial at the edges",
         {.width = 37,
          .height = 21,
          .samples = 2,
          .bits = 16,
          .photometric = PHOTOMETRIC_MINISBLACK,
          .compression = COMPRESSION_ADOBE_DEFLATE,
          .tile = 16,
          .extras = 1,
          .extra = {EXTRASAMPLE_UNASSALPHA}},
         varied16,
         2,
         16,
         varied16},
        {"8-bit RGBA, one plane per sample, PackBits",
         {.samples = 4,
          .compression = COMPRESSION_PACKBITS,
          .planar = PLANARCONFIG_SEPARATE,
          .rowsPerStrip = 2,
          .extras = 1,
          .extra = {EXTRASAMPLE_UNASSALPHA}},
         varied8,
         4,
         8,
         varied8},
        {"16-bit RGB, tiles, one plane per sample",
         {.width = 20, .height = 18, .bits = 16, .planar = PLANARCONFIG_SEPARATE, .tile = 16},
         varied16,
         3,
         16,
         varied16},
        {"1-bit, white is zero",
         {.width = 13,
          .samples = 1,
          .bits = 1,
          .photometric = PHOTOMETRIC_MINISWHITE,
          .compression = COMPRESSION_CCITTFAX4},
         bits(1),
         1,
         8,
         [&](int x, int y, int) { return bits(1)(x, y, 0) == 0 ? 255U : 0U; }},
        {"2-bit gray",
         {.width = 11, .samples = 1, .bits = 2, .photometric = PHOTOMETRIC_MINISBLACK},
         bits(2),
         1,
         8,
         [&](int x, int y, int) { return bits(2)(x, y, 0) * 85; }},
        {"4-bit palette",
         {.width = 11, .samples = 1, .bits = 4, .photometric = PHOTOMETRIC_PALETTE},
         bits(4),
         3,
         8,
         [&](int x, int y, int c) {
             // Follows the colour table made in WritePage: index 5 is 5 * 17 = 85 in red and 170
             // in green, while blue is 128 throughout.
             const unsigned red = bits(4)(x, y, 0) * 17;
             return c == 0 ? red : c == 1 ? 255 - red : 128U;
         }},
        {"premultiplied alpha divided out",
         {.samples = 4, .extras = 1, .extra = {EXTRASAMPLE_ASSOCALPHA}},
         [](int x, int, int c) { return c == 3 ? 51U * static_cast<unsigned>(x % 5 + 1) : 51U; },
         4,
         8,
         [](int x, int, int c) {
             // Undoes the premultiplication, rounding to nearest: a stored 51 under alpha 102 is
             // (13005 + 51) / 102 = 128. Alpha runs from 51 to 255, so it is never 0 and never
             // less than the stored colour.
             const unsigned alpha = 51U * static_cast<unsigned>(x % 5 + 1);
             return c == 3 ? alpha : (51U * 255U + alpha / 2) / alpha;
         }},
        {"RGB with an unspecified extra sample and one more: alpha, the other dropped",
         {.samples = 5, .extras = 2, .extra = {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED}},
         varied8,
         4,
         8,
         varied8},
        {"JPEG-compressed",
         {.width = 32, .height = 16, .compression = COMPRESSION_JPEG, .rowsPerStrip = 16},
         [](int x, int y, int c) { return static_cast<unsigned>(60 + 3 * x + 2 * y + 30 * c); },
         3,
         8,
         [](int x, int y, int c) { return static_cast<unsigned>(60 + 3 * x + 2 * y + 30 * c); },
         6},
    };
    const ScratchDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteTiff(dir.path("in.tif"), c.layout, c.stored);
        const Picture picture = ReadPicture(dir.path("in.tif"), kCap);
        // The reader was not told the format and has to report it correctly.
        EXPECT_EQ(picture.format, FileFormat::Tiff);
        const Image &image = picture.image;
        ASSERT_EQ(image.width, c.layout.width);
        ASSERT_EQ(image.height, c.layout.height);
        ASSERT_EQ(image.channels, c.channels);
        ASSERT_EQ(image.bitDepth, c.depth);
        // Counts the wrong samples so that only the first three are printed; one broken layout
        // would otherwise flood the log.
        int wrong = 0;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                for (int ch = 0; ch < c.channels; ++ch) {
                    const unsigned got = image.sample(
                        (static_cast<std::size_t>(y) * static_cast<unsigned>(image.width) +
                         static_cast<unsigned>(x)) *
                            static_cast<unsigned>(c.channels) +
                        static_cast<unsigned>(ch));
                    const unsigned want = c.expected(x, y, ch);
                    // The smaller is taken from the larger because the samples are unsigned and a
                    // negative difference would wrap.
                    const unsigned off = got > want ? got - want : want - got;
                    // The order of the two conditions matters: the count goes up only for a sample
                    // that is really wrong.
                    if (off > c.tolerance && wrong++ < 3) {
                        ADD_FAILURE() << "at " << x << "," << y << " channel " << ch << ": " << got
                                      << ", expected " << want;
                    }
                }
            }
        }
    }
}

// Writes `image` through a TiffWriter in bands of `bandRows`, each band's
// strips encoded as the resize would (encodeBand, then writeBand). (A
// file, since libtiff goes back to the header at the end.)
std::vector<std::uint8_t> EncodeTiff(const Image &image, const PictureMetadata &metadata,
                                     TiffCompression compression, int bandRows) {
    // A temporary file is open for both writing and reading and disappears when it is closed,
    // which the pointer does on every way out.
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> output(std::tmpfile(), &std::fclose);
    {
        // The writer lives in a block of its own, so that it is gone before the file is read back.
        TiffWriter writer(output.get(), FormatOf(image), metadata, {compression, 6}, "");
        const auto *samples = static_cast<const std::uint8_t *>(image.data());
        RowBand previous;
        for (int first = 0; first < image.height; first += bandRows) {
            // The band points into the image and copies nothing. The last one may be shorter: 20
            // rows in bands of 7 are 7, 7 and 6.
            RowBand band{first, std::min(bandRows, image.height - first),
                         samples + static_cast<std::size_t>(first) * FormatOf(image).rowBytes()};
            // A strip can lie across two bands: with strips of 6 rows and bands of 4, the first
            // strip ends in the second band. Encoding is therefore given the band before, or null
            // for the first.
            writer.writeBand(band, writer.encodeBand(band, first > 0 ? &previous : nullptr));
            previous = band;
        }
        writer.finish(metadata);
    }
    // The writer may leave the position anywhere, so the size is taken at the end and reading
    // starts again from the beginning.
    std::fseek(output.get(), 0, SEEK_END);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::ftell(output.get())));
    std::rewind(output.get());
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), output.get()), bytes.size());
    return bytes;
}

TEST(TiffWriter, EveryFormatAndCompressionReadsBackExactly) {
    // 5000 pixels of 16-bit RGBA are 40000 bytes a row: strips of 6 rows,
    // so that bands of 4, 7 and 12 rows split strips, mix whole and split
    // ones, and hold whole ones only.
    for (const int channels : {1, 2, 3, 4}) {
        for (const int depth : {8, 16}) {
            // Only the deepest format gets the wide rows that make strips short; the other formats
            // keep the test quick with 23 pixels.
            const int width = channels == 4 && depth == 16 ? 5000 : 23;
            const Image image = MakeImage(width, 20, channels, depth, [&](int x, int y, int c) {
                return Varied(x, y, c, depth == 16 ? 65535 : 255);
            });
            for (const TiffCompression compression :
                 {TiffCompression::Deflate, TiffCompression::Lzw, TiffCompression::None}) {
                // 20 is the height of the picture, so the last size writes it in a single band
                // with none before it.
                for (const int bandRows : {4, 7, 12, 20}) {
                    SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(depth) +
                                 " bits, compression " +
                                 std::to_string(static_cast<int>(compression)) + ", bands of " +
                                 std::to_string(bandRows));
                    const std::vector<std::uint8_t> bytes =
                        EncodeTiff(image, {}, compression, bandRows);
                    const Picture back = DecodePicture(bytes.data(), bytes.size(), kCap);
                    // The formats are compared first, and fatally, so that memcmp only runs on
                    // buffers of equal size.
                    ASSERT_EQ(FormatOf(back.image), FormatOf(image));
                    EXPECT_EQ(std::memcmp(back.image.data(), image.data(), image.byteSize()), 0);
                }
            }
        }
    }
}

TEST(TiffWriter, TagsSayWhatWasWritten) {
    const ScratchDir dir;
    const Image image =
        MakeImage(30, 10, 4, 16, [](int x, int y, int c) { return Varied(x, y, c, 65535); });
    // The predictor belongs to the two schemes that compress. An uncompressed file must not
    // mention one.
    const struct {
        TiffCompression compression;
        const char *scheme;
        bool predictor;
    } cases[] = {{TiffCompression::Deflate, "AdobeDeflate", true},
                 {TiffCompression::Lzw, "LZW", true},
                 {TiffCompression::None, "None", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scheme);
        // The file has to be written and committed before tiffinfo is started on its path.
        OutputFile file(dir.path("out.tif"));
        WritePicture(file, image, {}, {.format = FileFormat::Tiff, .tiff = {c.compression, 6}});
        file.commit();
        // A separate program reads the tags, so a mistake that our writer and reader share cannot
        // go unnoticed.
        const RunResult info = RunProgram("tiffinfo", {dir.path("out.tif")});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find(std::string("Compression Scheme: ") + c.scheme), std::string::npos)
            << info.out;
        // Compared as a yes or no, so the test fails both when the predictor is missing and when
        // it is there without need.
        EXPECT_EQ(info.out.find("Predictor: horizontal") != std::string::npos, c.predictor)
            << info.out;
        EXPECT_NE(info.out.find("Bits/Sample: 16"), std::string::npos) << info.out;
        // The samples are stored with straight alpha. The associated kind would make readers take
        // the colours as premultiplied.
        EXPECT_NE(info.out.find("Extra Samples: 1<unassoc-alpha>"), std::string::npos) << info.out;
        // tiffinfo reports malformed or unknown tags on standard error, so silence there is part
        // of the check.
        EXPECT_EQ(info.err, "");
    }
}

// The profile, XMP, IPTC, density and EXIF (from a block in either byte
// order) go into the file, as exiftool reads them, and come back out of
// it; a resize of that file to TIFF keeps them again.
TEST(TiffMetadata, KeptInTheFileAndThroughAResize) {
    const ScratchDir dir;
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian EXIF" : "little-endian EXIF");
        PictureMetadata metadata;
        metadata.iccProfile = IccProfile{"", IccProfileBytes()};
        metadata.xmp = XmpPacket();
        // The block is built in either byte order, yet the fields expected below are the same for
        // both.
        metadata.exif = ExifBlock(bigEndian);
        metadata.density = PixelDensity{300, 300, PixelDensity::Unit::PerInch};
        // A keyword, then the zero bytes that pad a tag of 32-bit numbers,
        // which are not records and are dropped on reading.
        const std::vector<std::uint8_t> keyword = {0x1C, 0x02, 0x19, 0x00, 0x05,
                                                   'a',  'l',  'p',  'h',  'a'};
        metadata.iptc = keyword;
        // The record is 10 bytes long, and two zeros bring it to 12, which is three whole 32-bit
        // numbers.
        metadata.iptc.insert(metadata.iptc.end(), {0, 0});
        OutputFile file(dir.path("in.tif"));
        WritePicture(
            file,
            MakeImage(16, 12, 3, 8, [](int x, int, int) { return static_cast<unsigned>(x) * 10U; }),
            metadata, {.format = FileFormat::Tiff});
        file.commit();
        EXPECT_EQ(ExiftoolFields(dir.path("in.tif")), kFixtureFields);

        const Picture back = ReadPicture(dir.path("in.tif"), kCap);
        // Fatal, because the next line looks inside the optional.
        ASSERT_TRUE(back.metadata.iccProfile.has_value());
        EXPECT_EQ(back.metadata.iccProfile->data, metadata.iccProfile->data);
        EXPECT_EQ(back.metadata.xmp, metadata.xmp);
        EXPECT_EQ(back.metadata.density, metadata.density);
        // Compared with the record before it was padded: the two zeros must be gone.
        EXPECT_EQ(back.metadata.iptc, keyword);
        // Only its presence is checked here. What it says is covered by the fields that exiftool
        // reads from the file.
        EXPECT_FALSE(back.metadata.exif.empty());

        const RunResult run =
            RunWfhost({"resize", dir.path("in.tif"), dir.path("out.tif"), "--scale", "0.5"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ExiftoolFields(dir.path("out.tif")), kFixtureFields);
        // With -s three times exiftool prints the bare value, so the keyword and a line break are
        // the whole output.
        EXPECT_EQ(RunProgram("exiftool", {"-s", "-s", "-s", "-Keywords", dir.path("out.tif")}).out,
                  "alpha\n");
    }
}

// A page stored a quarter turn anticlockwise (orientation 6) is read
// upright, as a JPEG with that EXIF orientation is.
TEST(TiffReader, PageStoredTurnedIsReadUpright) {
    const ScratchDir dir;
    const Layout turned{.width = 12, .height = 8, .orientation = ORIENTATION_RIGHTTOP};
    const auto stored = [](int x, int y, int c) { return Varied(x, y, c, 255); };
    WriteTiff(dir.path("turned.tif"), turned, stored);
    const Image image = ReadPicture(dir.path("turned.tif"), kCap).image;
    // Width and height have changed places: 12x8 as stored becomes 8x12 once upright.
    ASSERT_EQ(FormatOf(image), (PictureFormat{8, 12, 3, 8}));
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 8; ++x) {
            // The output's top left pixel comes from the stored bottom left, column 0 of row 7,
            // and its top right from the stored top left. Only the first of the three channels is
            // compared, which is enough to show where a pixel went.
            ASSERT_EQ(
                image.sample((static_cast<std::size_t>(y) * 8 + static_cast<unsigned>(x)) * 3),
                stored(y, 7 - x, 0))
                << x << "," << y;
        }
    }
}

TEST(TiffPages, FirstPageWithANoteOrThePageAskedFor) {
    const ScratchDir dir;
    // The three pages are 12, 11 and 10 pixels wide, so the width of the output shows which one
    // was read.
    Layout three;
    three.width = 12;
    three.pages = 3;
    WriteTiff(dir.path("pages.tif"), three,
              [](int x, int y, int c) { return Varied(x, y, c, 255); });
    WritePngFile(dir.path("one.png"), MakeImage(4, 4, 1, 8, [](int, int, int) { return 9U; }));
    const struct {
        std::vector<std::string> extra;
        // 1 when the file has no such page, 2 when the number is out of range for any file.
        int status;
        std::string message; // in standard error
        int width;           // of the output: the page's
    } cases[] = {
        {{},
         0,
         "pages.tif: the file has 3 pages; the first was read (--page N reads another)\n",
         12},
        {{"--page", "2"}, 0, "", 11},
        {{"--page", "3"}, 0, "", 10},
        {{"--page", "4"}, 1, "the TIFF has 3 pages, not a page 4", 0},
        {{"--page", "0"}, 2, "--page must be between 1 and 65535", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.extra.empty() ? "no --page" : c.extra.back());
        std::vector<std::string> args = {"resize", dir.path("pages.tif"), dir.path("out.png"),
                                         "--scale", "1"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // Removes the result of the round before, which could otherwise be taken for the output of
        // a run that wrote nothing.
        std::filesystem::remove(dir.path("out.png"));
        RunWfhostExpecting(args, c.status, c.message);
        // Refused runs leave no picture to measure. With a scale of 1 the output is as wide as the
        // page.
        if (c.status == 0) {
            EXPECT_EQ(ReadPicture(dir.path("out.png"), kCap).image.width, c.width);
        }
    }
    // A format without pages gets a message of its own when a page other than the first is asked
    // for.
    const RunResult png = RunWfhost(
        {"resize", dir.path("one.png"), dir.path("out.png"), "--scale", "1", "--page", "2"});
    EXPECT_EQ(png.status, 1);
    EXPECT_NE(png.err.find("the file holds one picture, not a page 2"), std::string::npos)
        << png.err;
}

TEST(TiffReader, RefusesWhatItCannotReadWithOneMessage) {
    const ScratchDir dir;
    // The samples do not matter in the table below, since the tags alone are enough for these
    // files to be refused.
    const auto stored = [](int x, int y, int c) { return Varied(x, y, c, 255); };
    struct Case {
        const char *what;
        Layout layout;
        std::string message;
    };
    const Case cases[] = {
        {"floating point",
         {.samples = 1,
          .bits = 32,
          .photometric = PHOTOMETRIC_MINISBLACK,
          .sampleFormat = SAMPLEFORMAT_IEEEFP},
         "floating-point TIFF pictures are not supported"},
        {"CMYK",
         {.samples = 4, .photometric = PHOTOMETRIC_SEPARATED},
         "CMYK TIFF pictures are not supported"},
        {"32-bit integers",
         {.samples = 1, .bits = 32, .photometric = PHOTOMETRIC_MINISBLACK},
         "TIFF pictures of 1 samples of 32 bits are not supported"},
        {"signed integers",
         {.samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .sampleFormat = SAMPLEFORMAT_INT},
         "signed or complex samples are not supported"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteTiff(dir.path("bad.tif"), c.layout, stored);
        // Looks for the message within the text, so that other words may stand around it.
        EXPECT_NE(Refusal(FileBytes(dir.path("bad.tif"))).find(c.message), std::string::npos)
            << Refusal(FileBytes(dir.path("bad.tif")));
    }

    // Decoded, this picture takes 3000 * 40 * 3 = 360000 bytes, in 5 strips of 8 rows. The cut
    // below needs the compressed file to be at least 3000 bytes long.
    Layout big;
    big.width = 3000;
    big.height = 40;
    big.compression = COMPRESSION_ADOBE_DEFLATE;
    big.rowsPerStrip = 8;
    WriteTiff(dir.path("good.tif"), big, stored);
    std::vector<std::uint8_t> bytes = FileBytes(dir.path("good.tif"));
    // Strips that end early, strips of noise, a header and nothing else,
    // and a picture larger than the memory cap.
    std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + 3000);
    std::vector<std::uint8_t> noise = bytes;
    // The first 200 bytes stay, and so does the second half. WritePage writes the directory after
    // the strips, so the tags can still be read and the damage falls on compressed data.
    for (std::size_t i = 200; i < noise.size() / 2; ++i) {
        noise[i] = static_cast<std::uint8_t>(i * 131);
    }
    const std::vector<std::uint8_t> header = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // The last entry is the intact file. It is refused only because its 360000 bytes exceed the
    // limit of 200000, while the others have the usual limit and bad data.
    for (const auto &[what, data, cap] :
         {std::tuple{"truncated", cut, kCap}, std::tuple{"corrupt strips", noise, kCap},
          std::tuple{"header alone", header, kCap},
          std::tuple{"over the cap", bytes, std::uint64_t{200000}}}) {
        SCOPED_TRACE(what);
        // The exact wording is left open here; it is enough that decoding fails with an Error.
        EXPECT_NE(Refusal(data, cap), "accepted");
        // The text ends up as a line on standard error, so a line break inside it would split one
        // failure into two.
        EXPECT_EQ(Refusal(data, cap).find('\n'), std::string::npos);
    }
    // Through wfhost: one line and exit status 1.
    WriteTextFile(dir.path("cut.tif"), std::string(cut.begin(), cut.end()));
    const RunResult run =
        RunWfhost({"resize", dir.path("cut.tif"), dir.path("out.png"), "--scale", "0.5"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.err).size(), 1U) << run.err;
    // Nothing else in this test writes out.png, so finding it would mean that the failed run had
    // left an output behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path("out.png")));
}

// Standard output that is a pipe cannot seek, nor can a device: the file
// comes out whole once it is complete.
TEST(TiffWriter, WritesToAPipeOrADevice) {
    const ScratchDir dir;
    const Image image =
        MakeImage(40, 30, 3, 8, [](int x, int y, int c) { return Varied(x, y, c, 255); });
    WritePngFile(dir.path("in.png"), image);
    // The paths are passed to the shell as $0, $1 and $2 and quoted there, so spaces in them do no
    // harm. The format has to be named because "-" has no extension to take it from. A pipeline's
    // exit status is that of cat, so it is the comparison below that proves the file is whole.
    const RunResult run =
        RunProgram("sh", {"-c", "\"$0\" resize \"$1\" - --format tiff --scale 1 | cat > \"$2\"",
                          WfhostPath(), dir.path("in.png"), dir.path("out.tif")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Picture back = ReadPicture(dir.path("out.tif"), kCap);
    EXPECT_EQ(back.format, FileFormat::Tiff);
    ASSERT_EQ(FormatOf(back.image), FormatOf(image));
    EXPECT_EQ(std::memcmp(back.image.data(), image.data(), image.byteSize()), 0);
    // The device case: nothing can be read back from it, so the check is a clean exit with nothing
    // on standard error.
    RunWfhostExpecting(
        {"resize", dir.path("in.png"), "/dev/null", "--format", "tiff", "--scale", "0.5"}, 0, "");
}

} // namespace
} // namespace wfhost::test
