// `wfhost resize` between formats: the output format follows the output's
// name or --format, the metadata goes from any format to any other that
// holds it, a JPEG keeps its colour profile and comes out upright, each
// format's encoder options do what they say, and one that would change
// none of the outputs is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <jpeglib.h>

#include "output_file.h"
#include "picture_file.h"
#include "png_io.h"
#include "wfhost_test_support.h"

namespace wfhost::test {
namespace {

// Runs the wfhost command on small synthetic pictures and judges it by its exit status, its error
// text and the files it leaves. Gradient makes most of the inputs, RunWfhost runs the command, and
// ReadBack decodes the output into a Picture whose format, size and metadata are compared. Where
// an encoder setting is under test, the file's size or its JPEG header, read by LayoutOf straight
// through libjpeg, is compared instead. Each test makes its own ScratchDir and inputs, so none
// depends on another. Within a test, later cases often write over the same output name, so a
// result has to be read before the next run.
constexpr std::uint64_t kCap = 1ULL << 30;

// The remainder keeps samples in the 8-bit range, so larger pictures wrap from light to dark
// instead of clipping: in a 64x48 one, x = 63, y = 47, c = 2 gives 30 + 252 + 94 + 60 = 436,
// stored as 180. A 20x10 one peaks at 184 and never wraps.
Image Gradient(int width, int height, int channels) {
    return MakeImage(width, height, channels, 8, [](int x, int y, int c) {
        return static_cast<unsigned>(30 + x * 4 + y * 2 + c * 30) % 256;
    });
}

Picture ReadBack(const std::string &path) {
    return ReadPicture(path, kCap);
}

TEST(Formats, OutputFormatFollowsTheNameOrTheFormatOption) {
    struct Case {
        const char *output;
        std::vector<std::string> options;
        // Indexed by the same `i` as `inputs` below, so the two must keep the same order.
        FileFormat expected[2]; // for a PNG input, then a JPEG input
    };
    // Upper and mixed case extensions must count like lower case ones. Only "no-extension" expects
    // different formats for the two inputs: with neither a known extension nor --format, the
    // output takes the input's format.
    const Case cases[] = {
        {"out.jpg", {}, {FileFormat::Jpeg, FileFormat::Jpeg}},
        {"OUT.JPEG", {}, {FileFormat::Jpeg, FileFormat::Jpeg}},
        {"out.jpe", {}, {FileFormat::Jpeg, FileFormat::Jpeg}},
        {"out.png", {}, {FileFormat::Png, FileFormat::Png}},
        {"out.Png", {"--format", "PNG"}, {FileFormat::Png, FileFormat::Png}},
        {"no-extension", {}, {FileFormat::Png, FileFormat::Jpeg}},
        {"picture.data", {"--format", "jpeg"}, {FileFormat::Jpeg, FileFormat::Jpeg}},
        {"picture.data", {"--format", "png"}, {FileFormat::Png, FileFormat::Png}},
        {"out.tif", {}, {FileFormat::Tiff, FileFormat::Tiff}},
        {"out.TIFF", {}, {FileFormat::Tiff, FileFormat::Tiff}},
        {"out.webp", {}, {FileFormat::Webp, FileFormat::Webp}},
        {"picture.data", {"--format", "webp"}, {FileFormat::Webp, FileFormat::Webp}},
        {"out.avif", {}, {FileFormat::Avif, FileFormat::Avif}},
        {"out.heic", {}, {FileFormat::Heic, FileFormat::Heic}},
        {"out.HEIF", {}, {FileFormat::Heic, FileFormat::Heic}},
    };
    const ScratchDir dir;
    WritePngFile(dir.path("in.png"), Gradient(20, 10, 3));
    WriteJpegFile(dir.path("in.jpg"), Gradient(20, 10, 3), {}, 95);
    const char *inputs[] = {"in.png", "in.jpg"};
    for (const Case &c : cases) {
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(std::string(inputs[i]) + " to " + c.output);
            std::vector<std::string> args = {
                "resize", dir.path(inputs[i]), dir.path(c.output), "-k", "Bilinear", "-W", "10"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const RunResult run = RunWfhost(args);
            // Stops the whole test, not just this case: after a failed run the output may be
            // absent, or be one that an earlier case wrote under the same name, as the
            // "picture.data" rows do.
            ASSERT_EQ(run.status, 0) << run.err;
            const Picture out = ReadBack(dir.path(c.output));
            EXPECT_EQ(out.format, c.expected[i]);
            EXPECT_EQ(out.image.width, 10);
            // Only the width is given, so the height has to follow the 20x10 input's proportions:
            // 10 * 10 / 20 = 5.
            EXPECT_EQ(out.image.height, 5);
        }
    }
    // Standard output takes the input's format unless told otherwise.
    RunOptions options;
    // The file is fed to the command's standard input, which the first "-" reads; the second "-"
    // sends the picture to standard output, captured in `run.out`.
    options.input = dir.path("in.jpg");
    for (const auto &[extra, expected] :
         {std::pair{std::vector<std::string>{}, FileFormat::Jpeg},
          std::pair{std::vector<std::string>{"--format", "png"}, FileFormat::Png}}) {
        std::vector<std::string> args = {"resize", "-", "-", "-k", "Bilinear", "-W", "10"};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult run = RunWfhost(args, options);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(run.out.data());
        // Only bytes and a length are passed, with no file name, so the format reported here can
        // come from the content alone.
        EXPECT_EQ(DecodePicture(bytes, run.out.size(), kCap).format, expected);
    }
}

TEST(Formats, JpegKeepsItsProfileAndComesOutUpright) {
    const ScratchDir dir;
    PictureMetadata metadata;
    IccProfile profile;
    for (int i = 0; i < 3000; ++i) {
        // The cast keeps the low byte, so the values wrap: i = 20 gives 260, stored as 4. The
        // content need not be a real profile, since the test only asks for the same bytes back.
        profile.data.push_back(static_cast<std::uint8_t>(i * 13));
    }
    metadata.iccProfile = profile;
    // 40x20 as stored, with an EXIF orientation of 6: upright it is 20x40.
    WriteJpegFile(dir.path("stored.jpg"), Gradient(40, 20, 3), metadata, 95);
    std::string bytes = ReadFile(dir.path("stored.jpg"));
    // The explicit length is needed because the text holds zero bytes, at the first of which a
    // plain C string would end. It is 36: the two marker bytes plus the 0x22 = 34 that the segment
    // gives as its own length. The literal is split after \x22 because the E of "Exif" is a hex
    // digit and would be read as part of the escape.
    const std::string exif(
        "\xFF\xE1\x00\x22"
        "Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0",
        36);
    // Offset 2 is just past the two-byte marker that starts every JPEG, so the EXIF segment comes
    // before all the others.
    bytes.insert(2, exif);
    WriteTextFile(dir.path("turned.jpg"), bytes);
    for (const char *output : {"out.jpg", "out.png"}) {
        SCOPED_TRACE(output);
        const RunResult run = RunWfhost(
            {"resize", dir.path("turned.jpg"), dir.path(output), "-k", "Lanczos", "-W", "10"});
        ASSERT_EQ(run.status, 0) << run.err;
        const Picture out = ReadBack(dir.path(output));
        EXPECT_EQ(out.image.width, 10);
        // Tells turning first from the alternatives: the upright 20x40 picture at width 10 is 20
        // high, while the stored 40x20 one would come out 5 high.
        EXPECT_EQ(out.image.height, 20);
        // The profile is compared for the JPEG output only; the PNG run checks the size alone.
        if (out.format == FileFormat::Jpeg) {
            ASSERT_TRUE(out.metadata.iccProfile.has_value());
            EXPECT_EQ(out.metadata.iccProfile->data, profile.data);
        }
    }
}

// A resize from every format to every other keeps the colour profile, the
// EXIF and the XMP, as exiftool reads them, and IPTC between the formats
// that hold it.
TEST(Formats, MetadataGoesFromEveryFormatToEveryOther) {
    const ScratchDir dir;
    PictureMetadata metadata;
    metadata.iccProfile = IccProfile{"", IccProfileBytes()};
    metadata.exif = ExifBlock();
    metadata.xmp = XmpPacket();
    metadata.iptc = {0x1C, 0x02, 0x19, 0x00, 0x05, 'a', 'l', 'p', 'h', 'a'};
    // IPTC is compared only if both ends of a conversion hold it; for the other pairs the test
    // says nothing about it.
    const auto holdsIptc = [](FileFormat format) {
        return format == FileFormat::Jpeg || format == FileFormat::Tiff;
    };
    const FileFormat formats[] = {FileFormat::Png,  FileFormat::Jpeg, FileFormat::Tiff,
                                  FileFormat::Webp, FileFormat::Heic, FileFormat::Avif};
    // Covers all 36 ordered pairs, a format to itself included. The input is written once for each
    // outer format, with all four kinds of metadata offered to the writer, and then resized six
    // times.
    for (const FileFormat from : formats) {
        const std::string input = dir.path("in" + std::string(FormatExtension(from)));
        OutputFile file(input);
        WritePicture(file, Gradient(24, 16, 3), metadata, {.format = from});
        // The input has to be complete before the inner loop hands its path to the command.
        file.commit();
        for (const FileFormat to : formats) {
            const std::string output = dir.path("out" + std::string(FormatExtension(to)));
            SCOPED_TRACE(input + " to " + output);
            // No --format is given, so the output's extension alone picks the format.
            const RunResult run = RunWfhost({"resize", input, output, "--scale", "0.5"});
            ASSERT_EQ(run.status, 0) << run.err;
            const Picture out = ReadBack(output);
            EXPECT_EQ(out.format, to);
            // Has to be an ASSERT: the next line dereferences the optional, which is undefined
            // when it is empty.
            ASSERT_TRUE(out.metadata.iccProfile.has_value());
            EXPECT_EQ(out.metadata.iccProfile->data, metadata.iccProfile->data);
            EXPECT_EQ(out.metadata.xmp, metadata.xmp);
            // The EXIF block is checked only through exiftool's fields, not byte for byte as the
            // profile and the XMP are.
            EXPECT_EQ(ExiftoolFields(output), kFixtureFields);
            if (holdsIptc(from) && holdsIptc(to)) {
                EXPECT_EQ(out.metadata.iptc, metadata.iptc);
            }
        }
    }
}

TEST(Formats, QualitySetsTheJpegTradeOff) {
    const ScratchDir dir;
    // Noise-like samples from 0 to 250 give the encoder fine detail to keep or drop, so a change
    // of quality shows clearly in the file's size.
    const Image noise = MakeImage(64, 64, 3, 8, [](int x, int y, int c) {
        return static_cast<unsigned>((x * 7919 + y * 104729 + c * 13) % 251);
    });
    WritePngFile(dir.path("in.png"), noise);
    std::size_t previous = 0;
    // Has to run from the lowest quality to the highest, since each file must be strictly larger
    // than the one before. The default has its place between 60 and 98.
    for (const char *quality : {"20", "60", "", "98"}) {
        SCOPED_TRACE(quality[0] != '\0' ? quality : "default");
        std::vector<std::string> args = {
            "resize", dir.path("in.png"), dir.path("out.jpg"), "-k", "Bilinear", "--scale", "1"};
        // An empty entry leaves the option out, so that run shows the default quality.
        if (quality[0] != '\0') {
            args.insert(args.end(), {"--quality", quality});
        }
        const RunResult run = RunWfhost(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::size_t size = ReadFile(dir.path("out.jpg")).size();
        EXPECT_GT(size, previous);
        previous = size;
    }
}

// What libjpeg reads in a JPEG's header: progressive or not, and the luma's
// sampling factors against the chroma's 1x1.
struct JpegLayout {
    // Taken from jpeg_has_multiple_scans, so it is true of any JPEG stored in more than one scan.
    bool progressive = false;
    // Luma samples across for each chroma sample: 2 means that the chroma has half the width.
    // `down` is the same for the height, so 4:2:2 is 2 and 1, and 4:2:0 is 2 and 2.
    int across = 0;
    int down = 0;
};

// Reads the header only and decodes no pixels. `bytes` must hold a valid JPEG, as libjpeg's
// standard error handler ends the process on a fatal error.
JpegLayout LayoutOf(const std::string &bytes) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    // The error handler must be in place before the decompressor is created, because creating it
    // can already report errors.
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    jpeg_read_header(&info, TRUE);
    // Copied out before the destroy call, which frees the component table that `comp_info` points
    // to.
    const JpegLayout layout{jpeg_has_multiple_scans(&info) != 0, info.comp_info[0].h_samp_factor,
                            info.comp_info[0].v_samp_factor};
    jpeg_destroy_decompress(&info);
    return layout;
}

TEST(Formats, JpegProgressiveAndSubsamplingAsAsked) {
    const ScratchDir dir;
    WritePngFile(dir.path("in.png"), Gradient(64, 48, 3));
    struct Case {
        std::vector<std::string> options;
        JpegLayout expected;
    };
    // Without --subsampling the quality decides, with the change at 90; an explicit value wins
    // over it, as quality 50 with 444 shows. --progressive leaves the sampling as it was.
    const Case cases[] = {
        {{}, {false, 1, 1}},                                   // quality 90: 4:4:4
        {{"-q", "80"}, {false, 2, 2}},                         // below 90: 4:2:0
        {{"--subsampling", "422"}, {false, 2, 1}},             //
        {{"-q", "50", "--subsampling", "444"}, {false, 1, 1}}, //
        {{"--progressive", "--subsampling", "420"}, {true, 2, 2}},
        {{"--progressive"}, {true, 1, 1}},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &option : c.options) {
            shown += option + " ";
        }
        SCOPED_TRACE(shown);
        std::vector<std::string> args = {"resize", dir.path("in.png"), dir.path("out.jpg"),
                                         "--scale", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult run = RunWfhost(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const JpegLayout layout = LayoutOf(ReadFile(dir.path("out.jpg")));
        EXPECT_EQ(layout.progressive, c.expected.progressive);
        EXPECT_EQ(layout.across, c.expected.across);
        EXPECT_EQ(layout.down, c.expected.down);
    }
    // Progressive scans reorder the same coefficients: the same pixels.
    ASSERT_EQ(
        RunWfhost({"resize", dir.path("in.png"), dir.path("plain.jpg"), "--scale", "1"}).status, 0);
    ASSERT_EQ(RunWfhost({"resize", dir.path("in.png"), dir.path("scans.jpg"), "--scale", "1",
                         "--progressive"})
                  .status,
              0);
    // Both files come from the same input at the same default quality, so the order of the scans
    // is the only difference asked for.
    EXPECT_EQ(ReadBack(dir.path("plain.jpg")).image.samples<std::uint8_t>(),
              ReadBack(dir.path("scans.jpg")).image.samples<std::uint8_t>());
}

TEST(Formats, AnOptionNoOutputFeelsIsRefused) {
    const ScratchDir dir;
    WritePngFile(dir.path("a.png"), Gradient(16, 16, 3));
    WritePngFile(dir.path("b.png"), Gradient(16, 16, 3));
    WriteJpegFile(dir.path("c.jpg"), Gradient(16, 16, 3));
    struct Case {
        std::vector<std::string> args;
        const char *refusal; // a part of the message, or null: accepted
    };
    const std::string a = dir.path("a.png");
    const std::string b = dir.path("b.png");
    const std::string c = dir.path("c.jpg");
    // A refusal depends on all the outputs together. With a PNG and a JPEG in one batch, --quality
    // acts on one and --compression on the other, so both pass. Two PNGs with --quality are
    // refused, yet the same two pass once --format jpeg makes their outputs JPEG.
    const Case cases[] = {
        {{a, dir.path("out.png"), "-q", "80"}, "--quality has no effect on PNG output"},
        {{a, dir.path("out.png"), "-q80"}, "use --compression for PNG"},
        {{c, dir.path("out.jpg"), "--compression", "9"}, "use --quality for JPEG"},
        {{a, dir.path("out.webp"), "--progressive"}, "--progressive has no effect on WebP"},
        {{a, dir.path("out.tif"), "--lossless"}, "--tiff-compression for TIFF"},
        {{a, dir.path("out.jpg"), "--tiff-compression", "lzw"}, "applies to TIFF"},
        // Written in the input's format: a PNG.
        {{a, dir.path("noextension"), "-q", "80"}, "no effect on PNG"},
        // Several formats in a batch: an option that applies to one is fine.
        {{a, c, "-o", dir.path("mixed"), "-q", "80", "--compression", "9"}, nullptr},
        {{a, b, "-o", dir.path("pngs"), "--quality", "80"}, "no effect on PNG"},
        {{a, b, "-o", dir.path("jpegs"), "--format", "jpeg", "--quality", "80"}, nullptr},
        {{a, dir.path("out.jpg"), "-q", "80", "--progressive", "--subsampling", "420"}, nullptr},
        {{a, dir.path("out.png"), "--compression", "9"}, nullptr},
    };
    for (const Case &test : cases) {
        std::vector<std::string> args = {"resize"};
        args.insert(args.end(), test.args.begin(), test.args.end());
        args.insert(args.end(), {"--scale", "0.5"});
        std::string shown;
        for (const std::string &arg : args) {
            shown += arg + " ";
        }
        SCOPED_TRACE(shown);
        const RunResult run = RunWfhost(args);
        if (test.refusal == nullptr) {
            EXPECT_EQ(run.status, 0) << run.err;
            // An accepted case has no message to look for, and searching for a null string would
            // be undefined.
            continue;
        }
        // A refusal is told from other failures by exit status 2 together with the expected words
        // in the error output.
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(test.refusal), std::string::npos) << run.err;
    }
    // Standard input's format is not known before it is read: nothing to
    // refuse.
    const RunResult piped =
        RunWfhost({"resize", "-", dir.path("piped"), "-q", "80", "-W", "8"}, RunOptions{a, "", ""});
    // The same PNG, with --quality and an output name without extension, is refused above when it
    // is given by path. Read from standard input it must pass, although the option ends up
    // changing nothing.
    EXPECT_EQ(piped.status, 0) << piped.err;
}

} // namespace
} // namespace wfhost::test
