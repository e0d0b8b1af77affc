// The WebP reader and writer on small pictures made here: lossy quality,
// lossless samples, alpha, the metadata chunks, animations, decoding as
// rows are asked for, and the data refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <webp/encode.h>
#include <webp/mux.h>

#include "error.h"
#include "output_file.h"
#include "picture_file.h"
#include "png_io.h"
#include "webp_io.h"
#include "wfhost_test_support.h"

namespace wfhost::test {
namespace {

// One GiB, far above what these pictures need, so a read given this limit fails for its data and
// not for memory.
constexpr std::uint64_t kCap = 1ULL << 30;

// Goes through a scratch file by way of EncodedBytes, so the write to an OutputFile and its commit
// are tested too.
std::vector<std::uint8_t> EncodeWebp(const Image &image, const PictureMetadata &metadata,
                                     const WebpSettings &settings) {
    return EncodedBytes(image, metadata, {.format = FileFormat::Webp, .webp = settings});
}

// Rises by 2 a pixel, gently enough for lossy coding to follow closely. Nothing limits the value:
// at 40 by 24 in three channels it peaks at 20 + 78 + 46 + 60 = 204, and a larger picture goes
// higher.
unsigned Smooth(int x, int y, int c) {
    return static_cast<unsigned>(20 + x * 2 + y * 2 + c * 30);
}

// The largest difference of any sample of `b` from what `a` holds as 8-bit
// colour: gray spread over three channels, 16 bits rounded.
unsigned LargestDifference(const Image &a, const Image &b) {
    unsigned largest = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            for (int c = 0; c < b.channels; ++c) {
                // Picks the channel of `a` that should have become channel c of `b`. From gray
                // with alpha to RGBA, c of 0, 1 and 2 take channel 0 and c of 3 takes min(3, 1) =
                // 1, the alpha; from gray to RGB, min(2, 0) keeps the last one at 0.
                const int from =
                    a.channels >= 3 || c == b.channels - 1 ? std::min(c, a.channels - 1) : 0;
                const std::size_t pixel =
                    static_cast<std::size_t>(y) * static_cast<unsigned>(a.width) +
                    static_cast<unsigned>(x);
                unsigned want = a.sample(pixel * static_cast<unsigned>(a.channels) +
                                         static_cast<unsigned>(from));
                // Adding half the divisor rounds to nearest: 5240 gives (1336200 + 32767) / 65535
                // = 20.
                if (a.bitDepth == 16) {
                    want = (want * 255 + 32767) / 65535;
                }
                const unsigned got =
                    b.sample(pixel * static_cast<unsigned>(b.channels) + static_cast<unsigned>(c));
                // The samples are unsigned, so the smaller is taken from the larger; a plain
                // subtraction could wrap.
                largest = std::max(largest, got > want ? got - want : want - got);
            }
        }
    }
    return largest;
}

TEST(Webp, EveryFormatComesBackAsColourWithItsAlpha) {
    // WebP holds neither gray nor 16 bits, so 3 or 4 channels of 8 bits are expected back.
    // Lossless cases allow no difference after that conversion; lossy ones may be off by up to 8
    // even at quality 100, as the colour passes through luma and chroma.
    const struct {
        const char *what;
        int channels;
        int depth;
        bool lossless;
        int expectedChannels;
        unsigned tolerance;
    } cases[] = {
        {"gray, lossless", 1, 8, true, 3, 0},
        {"gray+alpha, 16 bits, lossless", 2, 16, true, 4, 0},
        {"RGB, lossless", 3, 8, true, 3, 0},
        {"RGBA, lossless", 4, 8, true, 4, 0},
        {"RGB, lossy at 100", 3, 8, false, 3, 8},
        {"RGBA, 16 bits, lossy at 100", 4, 16, false, 4, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Alpha never 0, where lossless WebP may change the colour.
        const Image image = MakeImage(40, 24, c.channels, c.depth, [&](int x, int y, int ch) {
            // The last channel is alpha only when there are 2 or 4. It runs from 20 to 20 + 229 =
            // 249 in a pattern of its own, so a mix-up with a colour channel shows.
            const unsigned v = ch == c.channels - 1 && (c.channels == 2 || c.channels == 4)
                                   ? 20U + static_cast<unsigned>((x * 5 + y * 9) % 230)
                                   : Smooth(x, y, ch);
            // Times 257 spreads 8 bits over 16. The extra 100 is less than half a step, so
            // rounding gives v again, while taking the high byte can be one too high: 200 gives
            // 51500, whose high byte is 201. The largest, 249, gives 64093 and still fits.
            return c.depth == 16 ? v * 257U + 100U : v;
        });
        const Picture back = DecodedBytes(EncodeWebp(image, {}, {100, c.lossless}));
        EXPECT_EQ(back.format, FileFormat::Webp);
        ASSERT_EQ(FormatOf(back.image), (PictureFormat{40, 24, c.expectedChannels, 8}));
        EXPECT_LE(LargestDifference(image, back.image), c.tolerance);
        // The check above bounds alpha only by the tolerance, which is 8 for the lossy cases.
        if (c.expectedChannels == 4) {
            // Alpha is kept exactly, lossy or not.
            for (std::size_t pixel = 0; pixel < 40 * 24; ++pixel) {
                const unsigned alpha = image.sample(pixel * static_cast<unsigned>(c.channels) +
                                                    static_cast<unsigned>(c.channels - 1));
                ASSERT_EQ(back.image.sample(pixel * 4 + 3),
                          c.depth == 16 ? (alpha * 255 + 32767) / 65535 : alpha)
                    << "pixel " << pixel;
            }
        }
    }
}

TEST(Webp, LowerQualityGivesSmallerFiles) {
    // Noise rather than a slope: each sample is bits 8 to 15 of a hash of its place, which leaves
    // plenty of detail for a lower quality to throw away.
    const Image image = MakeImage(64, 48, 3, 8, [](int x, int y, int c) {
        const auto hash = static_cast<unsigned>(x) * 73856093U ^
                          static_cast<unsigned>(y) * 19349663U ^
                          static_cast<unsigned>(c) * 83492791U;
        return (hash >> 8) % 256;
    });
    // The largest value there is, so the first file passes; after that each must be strictly
    // smaller than the one before.
    std::size_t previous = SIZE_MAX;
    for (const int quality : {100, 90, 75, 40, 5}) {
        SCOPED_TRACE(quality);
        const std::size_t size = EncodeWebp(image, {}, {quality, false}).size();
        EXPECT_LT(size, previous);
        previous = size;
    }
}

// Looks at one file three ways: with webpinfo, with exiftool and with the reader under test. The
// outside programs take a path, so the picture is written to a named file and committed before
// they run.
TEST(Webp, ProfileExifAndXmpGoInChunks) {
    const ScratchDir dir;
    PictureMetadata metadata;
    metadata.iccProfile = IccProfile{"", IccProfileBytes()};
    metadata.exif = ExifBlock();
    metadata.xmp = XmpPacket();
    // An alpha of 200 throughout keeps the picture from being opaque, which would leave no need
    // for an ALPH chunk.
    const Image image = MakeImage(16, 16, 4, 8, [](int x, int, int c) {
        return c == 3 ? 200U : static_cast<unsigned>(x) * 9U;
    });
    OutputFile file(dir.path("meta.webp"));
    WritePicture(file, image, metadata, {.format = FileFormat::Webp});
    file.commit();
    const RunResult info = RunProgram("webpinfo", {dir.path("meta.webp")});
    ASSERT_EQ(info.status, 0) << info.out << info.err;
    // Chunk names have four characters, so the space after XMP belongs to the name. Lossless WebP
    // keeps alpha within its own stream, so finding ALPH also shows that the default settings are
    // lossy.
    for (const char *chunk :
         {"Chunk VP8X", "Chunk ICCP", "Chunk EXIF", "Chunk XMP ", "Chunk ALPH"}) {
        EXPECT_NE(info.out.find(chunk), std::string::npos) << chunk << "\n" << info.out;
    }
    EXPECT_EQ(ExiftoolFields(dir.path("meta.webp")), kFixtureFields);
    const Picture back = ReadPicture(dir.path("meta.webp"), kCap);
    // ASSERT stops the test here, before the next line would read an empty optional.
    ASSERT_TRUE(back.metadata.iccProfile.has_value());
    EXPECT_EQ(back.metadata.iccProfile->data, metadata.iccProfile->data);
    EXPECT_EQ(back.metadata.exif, metadata.exif);
    EXPECT_EQ(back.metadata.xmp, metadata.xmp);
    // Without metadata the file is the plain picture.
    const std::vector<std::uint8_t> plain = EncodeWebp(MakeImage(8, 8, 3, 8, Smooth), {}, {});
    // The RIFF tag, the size and the WEBP tag take 4 bytes each, so the first chunk's name is at
    // bytes 12 to 15. Finding VP8 there and not VP8X means that no extended header was written.
    EXPECT_EQ(std::string(plain.begin() + 12, plain.begin() + 16), "VP8 ");
}

// The writer takes a lossy picture to luma and chroma band by band as its
// rows come: in bands of any size the file is the one libwebp makes of the
// whole picture.
TEST(Webp, LossyBandsOfAnySizeGiveLibwebpsOwnFile) {
    for (const int channels : {3, 4}) {
        // Neither side is even or a multiple of 16: 61 = 3 * 16 + 13 and 37 = 2 * 16 + 5, so the
        // blocks and chroma samples at the right and bottom edges are only partly covered.
        const Image image = MakeImage(61, 37, channels, 8, [](int x, int y, int c) {
            return static_cast<unsigned>((x * x * 3 + y * 11 + c * 70 + x * y) % 256);
        });
        const auto *samples = static_cast<const std::uint8_t *>(image.data());
        std::uint8_t *whole = nullptr;
        // The writer below is given empty settings, so the 75 here must stay equal to the quality
        // it uses by default.
        const std::size_t size = channels == 4 ? WebPEncodeRGBA(samples, 61, 37, 61 * 4, 75, &whole)
                                               : WebPEncodeRGB(samples, 61, 37, 61 * 3, 75, &whole);
        // The buffer belongs to libwebp and goes back through WebPFree, so its bytes are copied
        // first.
        const std::vector<std::uint8_t> expected(whole, whole + size);
        WebPFree(whole);
        // Chroma is taken from pairs of rows, which bands of 1 and 3 split; 8 keeps the pairs but
        // splits blocks of 16, and 37 is the whole picture at once.
        for (const int bandRows : {1, 3, 8, 37}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, bands of " +
                         std::to_string(bandRows));
            const ScratchDir dir;
            OutputFile file(dir.path("out.webp"));
            {
                // The inner block ends the writer's life before the file is committed.
                WebpWriter writer(file.stream(), FormatOf(image), {}, {}, "");
                // Bands of 8 start at 0, 8, 16, 24 and 32, and the last holds 37 - 32 = 5 rows.
                // Rows lie without padding, so a band starts first * 61 * channels bytes in.
                for (int first = 0; first < 37; first += bandRows) {
                    writer.writeBand({first, std::min(bandRows, 37 - first),
                                      samples + static_cast<std::size_t>(first) * 61 *
                                                    static_cast<unsigned>(channels)},
                                     nullptr);
                }
                writer.finish({});
            }
            file.commit();
            const std::string bytes = ReadFile(dir.path("out.webp"));
            EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), expected);
        }
    }
}

// Rows asked for a few at a time come from the decoder as it goes, and are
// those of the picture decoded whole.
TEST(Webp, RowsAskedForAFewAtATimeAreThePicture) {
    const ScratchDir dir;
    for (const bool lossless : {false, true}) {
        SCOPED_TRACE(lossless ? "lossless" : "lossy");
        const Image image = MakeImage(300, 257, 3, 8, [](int x, int y, int c) {
            return static_cast<unsigned>((x * x + y * 7 + c * 50) % 256);
        });
        const std::vector<std::uint8_t> bytes = EncodeWebp(image, {}, {80, lossless});
        WriteTextFile(dir.path("in.webp"), std::string(bytes.begin(), bytes.end()));
        const Picture whole = DecodedBytes(bytes);
        PictureSource source = OpenPicture(dir.path("in.webp"), kCap);
        const PictureFormat format = source.reader->format();
        std::vector<std::uint8_t> rows(format.bytes());
        // 257 rows do not divide by 10: the last request starts at row 250 and asks for 7.
        for (int y = 0; y < format.height; y += 10) {
            source.reader->readRows(rows.data() + static_cast<std::size_t>(y) * format.rowBytes(),
                                    std::min(10, format.height - y));
        }
        EXPECT_EQ(std::memcmp(rows.data(), whole.image.data(), rows.size()), 0);
    }
}

// An animation of three frames, each one colour all over.
std::vector<std::uint8_t> Animation() {
    WebPAnimEncoderOptions options;
    EXPECT_TRUE(WebPAnimEncoderOptionsInit(&options));
    WebPAnimEncoder *encoder = WebPAnimEncoderNew(12, 8, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    // Lossless, because the test compares the colours exactly.
    config.lossless = 1;
    int timestamp = 0;
    // The colours differ because the encoder merges a frame with an equal one before it, and the
    // count of 3 would be lost.
    for (const std::uint32_t colour : {0xFFFF0000U, 0xFF00FF00U, 0xFF0000FFU}) {
        WebPPicture frame;
        WebPPictureInit(&frame);
        frame.use_argb = 1;
        frame.width = 12;
        frame.height = 8;
        WebPPictureAlloc(&frame);
        // The allocated rows lie without gaps, so 12 * 8 values fill the frame. Each holds alpha,
        // red, green and blue from the top byte down: 0xFFFF0000 is opaque red.
        std::fill(frame.argb, frame.argb + 12 * 8, colour);
        EXPECT_TRUE(WebPAnimEncoderAdd(encoder, &frame, timestamp, &config));
        timestamp += 100;
        WebPPictureFree(&frame);
    }
    // A null frame marks the end and gives the last frame its length: the frames start at 0, 100
    // and 200, and 300 closes the third.
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    EXPECT_TRUE(WebPAnimEncoderAssemble(encoder, &data));
    std::vector<std::uint8_t> bytes(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return bytes;
}

TEST(Webp, AnimationGivesItsFirstFrameWithANoteOrTheOneAskedFor) {
    const ScratchDir dir;
    const std::vector<std::uint8_t> animation = Animation();
    WriteTextFile(dir.path("anim.webp"), std::string(animation.begin(), animation.end()));
    // Pages count from 1. An empty message demands empty error output, so asking for a page must
    // also silence the note. The colours of the failing case are not looked at.
    const struct {
        std::vector<std::string> extra;
        int status;
        std::string message;
        unsigned red, green, blue;
    } cases[] = {
        {{},
         0,
         "the animation has 3 frames; the first was read (--page N reads another)",
         255,
         0,
         0},
        {{"--page", "2"}, 0, "", 0, 255, 0},
        {{"--page", "3"}, 0, "", 0, 0, 255},
        {{"--page", "4"}, 1, "the WebP has 3 frames, not a frame 4", 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.extra.empty() ? "no --page" : c.extra.back());
        std::vector<std::string> args = {"resize", dir.path("anim.webp"), dir.path("out.png"),
                                         "--scale", "1"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunWfhostExpecting(args, c.status, c.message);
        if (c.status == 0) {
            const Image out = ReadPngFile(dir.path("out.png"), kCap);
            ASSERT_EQ(FormatOf(out), (PictureFormat{12, 8, 4, 8}));
            // One pixel is enough, as each frame is a single colour.
            EXPECT_EQ(
                (std::vector<unsigned>{out.sample(0), out.sample(1), out.sample(2), out.sample(3)}),
                (std::vector<unsigned>{c.red, c.green, c.blue, 255}));
        }
    }
}

TEST(Webp, RefusesWhatItCannotReadOrWrite) {
    const std::vector<std::uint8_t> good =
        EncodeWebp(MakeImage(64, 64, 3, 8, Smooth), {}, {90, false});
    std::vector<std::uint8_t> cut(good.begin(),
                                  good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    // The first 40 bytes stay, which covers the RIFF header (12), the chunk's header (8) and the
    // frame's header (10). The picture's size can still be read, and the damage lies in the coded
    // data.
    std::vector<std::uint8_t> noise = good;
    for (std::size_t i = 40; i < noise.size(); ++i) {
        noise[i] = static_cast<std::uint8_t>(i * 131);
    }
    // The size field is little-endian and counts what follows it, here just the 4 bytes of the
    // WEBP tag.
    const std::vector<std::uint8_t> header = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'};
    // The case over the cap uses the good file: its samples take 64 * 64 * 3 = 12288 bytes, more
    // than 10000.
    const struct {
        const char *what;
        std::vector<std::uint8_t> data;
        std::uint64_t cap;
        const char *message;
    } cases[] = {
        {"truncated", cut, kCap, "WebP data"},
        {"noise", noise, kCap, "WebP data"},
        {"header alone", header, kCap, "bad WebP data"},
        {"over the cap", good, 10000, "more than the memory cap"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Stays in place if nothing is thrown, so the search below fails and prints it.
        std::string message = "accepted";
        try {
            DecodedBytes(c.data, c.cap);
        } catch (const Error &error) {
            message = error.what();
        }
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    const ScratchDir dir;
    WritePngFile(dir.path("in.png"), MakeImage(4, 2, 3, 8, Smooth));
    // Only the width is over 16383, so one side too long must be enough for a refusal, and that
    // refusal must leave no output file.
    const RunResult wide =
        RunWfhost({"resize", dir.path("in.png"), dir.path("out.webp"), "--size", "20000x10000!"});
    EXPECT_EQ(wide.status, 1);
    EXPECT_NE(wide.err.find("WebP cannot hold a 20000x10000 picture (at most 16383 pixels a side)"),
              std::string::npos)
        << wide.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path("out.webp")));
}

} // namespace
} // namespace wfhost::test
