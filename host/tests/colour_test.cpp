// Colour through the picture's own profile: CMYK JPEGs read into sRGB,
// --to-srgb, and --linear through each picture's own tone curve, on small
// pictures and profiles made here with libjpeg and lcms2.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>

#include "colour.h"
#include "error.h"
#include "output_file.h"
#include "picture_file.h"
#include "png_io.h"
#include "wfhost_test_support.h"

namespace wfhost::test {
namespace {

// The limit each read in this file passes; 2^30 is far above what pictures of at most 16x16 pixels
// need.
constexpr std::uint64_t kCap = 1ULL << 30;

// Takes ownership: the handle is closed here, so callers make this their last use of the profile.
// lcms2 is asked twice, first with a null buffer to learn the size and then to fill a vector of
// that size.
std::vector<std::uint8_t> Saved(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// CMYK inks 0..1 to RGB by the generic formula, with red and blue swapped:
// a profile whose colours can be told from the formula's.
cmsInt32Number SwappedInks(const cmsUInt16Number in[], cmsUInt16Number out[], void *lab) {
    // Ink to the share of light it lets through: 0 gives 1.0, 65535 gives 0.0.
    const auto clear = [&](int c) { return 1.0 - in[c] / 65535.0; };
    const double k = clear(3);
    // The generic formula would put cyan, in[0], in the red place. Here it drives blue, so full
    // cyan {65535, 0, 0, 0} gives {1, 1, 0}, yellow, where the formula gives {0, 1, 1}. That gap
    // is what CmykJpegsAreReadIntoSrgb looks for.
    cmsFloat64Number rgb[3] = {clear(2) * k, clear(1) * k, clear(0) * k};
    cmsCIELab colour;
    // The cargo pointer is the sRGB to Lab transform that CmykProfile makes; it has to stay alive
    // until the whole table has been sampled.
    cmsDoTransform(static_cast<cmsHTRANSFORM>(lab), rgb, &colour, 1);
    cmsFloat2LabEncoded(out, &colour);
    // A zero return would stop the sampling before the table is full.
    return TRUE;
}

// An input profile for CMYK that maps inks through SwappedInks.
std::vector<std::uint8_t> CmykProfile() {
    // These two profiles only serve to build the transform that SwappedInks uses; neither becomes
    // part of the result.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE labProfile = cmsCreateLab4Profile(nullptr);
    // The formats have to match what SwappedInks passes: three doubles from 0 to 1 in, one
    // cmsCIELab out.
    cmsHTRANSFORM lab = cmsCreateTransform(srgb, TYPE_RGB_DBL, labProfile, TYPE_Lab_DBL,
                                           INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    // Version 2: lcms2 would not open the version 4 table it makes of this.
    cmsSetProfileVersion(profile, 2.1);
    // A placeholder starts without a useful header, so the class, the ink space and the connection
    // space are set by hand. Together they say that the AToB0 table below takes four CMYK inks to
    // three Lab values.
    cmsSetDeviceClass(profile, cmsSigInputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline *pipeline = cmsPipelineAlloc(nullptr, 4, 3);
    // Nine grid points for each of four inks make 9^4 = 6561 nodes of three outputs. The null
    // table leaves the nodes to be filled by the sampler on the next line; colours between nodes
    // are interpolated.
    cmsStage *table = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(table, SwappedInks, lab, 0);
    // From here the pipeline owns the stage, which is why `table` is not freed on its own.
    cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, table);
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    // Writing the tag stored a copy, so the pipeline can go before the profile is saved. Saved
    // then closes the profile itself.
    cmsPipelineFree(pipeline);
    cmsDeleteTransform(lab);
    cmsCloseProfile(labProfile);
    cmsCloseProfile(srgb);
    return Saved(profile);
}

// An 8x8 CMYK JPEG of one colour of inks, with Photoshop's Adobe segment
// and inverted inks or without, and with `profile` when it is not empty.
std::vector<std::uint8_t> CmykJpeg(const std::array<std::uint8_t, 4> &inks, bool adobe,
                                   const std::vector<std::uint8_t> &profile) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the memory itself and moves it as the file grows, so
    // `buffer` and `size` are only final after jpeg_finish_compress.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = 8;
    info.image_height = 8;
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    // Reads in_color_space to choose the defaults, so the input fields are set before it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    // Has to follow jpeg_set_defaults, which makes its own choice for this marker when the picture
    // is CMYK.
    info.write_Adobe_marker = adobe ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    if (!profile.empty()) {
        // The profile goes into marker segments, which libjpeg takes only between
        // jpeg_start_compress and the first scanline.
        jpeg_write_icc_profile(&info, profile.data(), static_cast<unsigned>(profile.size()));
    }
    std::vector<JSAMPLE> row;
    for (int x = 0; x < 8; ++x) {
        for (const std::uint8_t ink : inks) {
            // Inverted inks store 255 for none: with `adobe`, full cyan {255, 0, 0, 0} is written
            // as {0, 255, 255, 255}. Eight such pixels make a row of 32 samples.
            row.push_back(static_cast<JSAMPLE>(adobe ? 255 - ink : ink));
        }
    }
    for (int y = 0; y < 8; ++y) {
        JSAMPROW at = row.data();
        jpeg_write_scanlines(&info, &at, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The memory came from libjpeg's malloc, so it is copied into the vector first and then
    // released with free, not delete.
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

TEST(Colour, CmykJpegsAreReadIntoSrgb) {
    const std::vector<std::uint8_t> profile = CmykProfile();
    struct Case {
        const char *what;
        bool adobe;
        bool profiled;
        std::array<unsigned, 3> rgb; // of full cyan ink
    };
    // The same full cyan goes in four ways. The Adobe flag must not change the colour, since it
    // only tells how the inks are stored; the profile must change it, from the formula's cyan to
    // the yellow of SwappedInks.
    const Case cases[] = {
        {"plain inks, generic formula", false, false, {0, 255, 255}},
        {"Adobe's inverted inks, generic formula", true, false, {0, 255, 255}},
        {"plain inks through the profile", false, true, {255, 255, 0}},
        {"Adobe's inverted inks through the profile", true, true, {255, 255, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> jpeg =
            CmykJpeg({255, 0, 0, 0}, c.adobe, c.profiled ? profile : std::vector<std::uint8_t>());
        const Picture picture = DecodePicture(jpeg.data(), jpeg.size(), kCap);
        ASSERT_EQ(picture.image.channels, 3);
        for (int channel = 0; channel < 3; ++channel) {
            // The tolerance of 4 leaves room for JPEG's rounding and for interpolation in the
            // profile's coarse table; the two possible answers lie 255 apart in red and in blue.
            EXPECT_NEAR(picture.image.sample(static_cast<std::size_t>(channel)),
                        c.rgb[static_cast<std::size_t>(channel)], 4.0)
                << "channel " << channel;
        }
        EXPECT_FALSE(picture.metadata.iccProfile) << "the CMYK profile no longer applies";
        EXPECT_TRUE(picture.metadata.srgbIntent);
    }
    // Half the ink of each kind, and half black: the formula's mid tones.
    const std::vector<std::uint8_t> grey = CmykJpeg({0, 0, 0, 128}, true, {});
    // No colour ink and black at 128 leave 255 * (1 - 128 / 255) = 127 in red.
    EXPECT_NEAR(DecodePicture(grey.data(), grey.size(), kCap).image.sample(0), 127, 2.0);

    // From the command line: the note for the generic formula, and a PNG
    // that says sRGB.
    const ScratchDir dir;
    for (const bool profiled : {false, true}) {
        SCOPED_TRACE(profiled ? "with a profile" : "without");
        // WriteTextFile takes a string, so the lambda copies the bytes into one by iterators; zero
        // bytes inside the JPEG survive, which they would not as a C string.
        WriteTextFile(dir.path("cmyk.jpg"), [&] {
            const std::vector<std::uint8_t> bytes =
                CmykJpeg({255, 0, 0, 0}, true, profiled ? profile : std::vector<std::uint8_t>());
            return std::string(bytes.begin(), bytes.end());
        }());
        const RunResult run =
            RunWfhost({"resize", dir.path("cmyk.jpg"), dir.path("out.png"), "--scale", "1"});
        ASSERT_EQ(run.status, 0) << run.err;
        // Compares two truths: the note must appear without a profile and must be absent with one.
        EXPECT_EQ(run.err.find("colours may be off") != std::string::npos, !profiled) << run.err;
        PictureMetadata back;
        ReadPngFile(dir.path("out.png"), kCap, &back);
        EXPECT_EQ(back.srgbIntent, RenderingIntent::Perceptual);
        EXPECT_FALSE(back.iccProfile);
    }
}

// A 16x16 picture of `channels` whose colour samples are all `value` (alpha,
// if any, 200; used at 8 bits).
Image Flat(int channels, int bitDepth, unsigned value) {
    // Two and four channels are the layouts with alpha, and alpha is the last of them. Being flat,
    // the picture keeps its values through any resize, so a changed sample can only come from the
    // colour conversion.
    return MakeImage(16, 16, channels, bitDepth, [&](int, int, int c) {
        return (channels == 2 || channels == 4) && c == channels - 1 ? 200U : value;
    });
}

TEST(Colour, ToSrgbConvertsThroughTheProfileAndSaysSo) {
    const ScratchDir dir;
    // Linear samples (a gamma 1.0 profile) at the middle: sRGB's 0.7354.
    PictureMetadata linear;
    linear.iccProfile = IccProfile{"linear", GammaProfile(1.0)};
    struct Case {
        int channels;
        int bitDepth;
        unsigned value;
        unsigned expected;
    };
    // Worked for 8 bits: 128 / 255 = 0.502 in linear light, which sRGB's curve encodes as 0.7366,
    // and 0.7366 * 255 rounds to 188. In 16 bits 32768 is nearer the middle and gives 48192.
    const Case cases[] = {
        {3, 8, 128, 188},
        {4, 8, 128, 188},
        {3, 16, 32768, 48192},
    };
    for (const Case &c : cases) {
        for (const std::string to : {"png", "jpg", "tif"}) {
            if (to == "jpg" && (c.bitDepth == 16 || c.channels == 4)) {
                continue; // JPEG would round it to 8 bits, flatten it onto white
            }
            SCOPED_TRACE(std::to_string(c.channels) + " channels of " + std::to_string(c.bitDepth) +
                         " bits to " + to);
            WritePngFile(dir.path("in.png"), Flat(c.channels, c.bitDepth, c.value), linear);
            const std::string out = dir.path("out." + to);
            // The run without --to-srgb is the control: same input, same output format, but the
            // samples and the profile have to come through unchanged.
            for (const bool convert : {false, true}) {
                std::vector<std::string> args = {"resize", dir.path("in.png"), out, "--scale",
                                                 "0.5"};
                if (convert) {
                    args.push_back("--to-srgb");
                }
                const RunResult run = RunWfhost(args);
                ASSERT_EQ(run.status, 0) << run.err;
                const Picture back = ReadPicture(out, kCap);
                // JPEG loses a little even on a flat colour; 8 steps in 16 bits are still far
                // finer than one step in 8 bits, which is 257 of them.
                const double tolerance = to == "jpg" ? 2.0 : c.bitDepth == 16 ? 8.0 : 1.0;
                EXPECT_NEAR(back.image.sample(0), convert ? c.expected : c.value, tolerance);
                if (c.channels == 4 && to == "png") {
                    EXPECT_EQ(back.image.sample(3), 200U) << "alpha is not a colour";
                }
                if (!convert) {
                    ASSERT_TRUE(back.metadata.iccProfile);
                    // The embedded profile is compared byte for byte, in each of the three
                    // formats.
                    EXPECT_EQ(back.metadata.iccProfile->data, linear.iccProfile->data);
                } else if (to == "png") {
                    EXPECT_FALSE(back.metadata.iccProfile);
                    EXPECT_EQ(back.metadata.srgbIntent, RenderingIntent::Perceptual);
                } else {
                    ASSERT_TRUE(back.metadata.iccProfile) << "JPEG and TIFF say sRGB by a profile";
                    EXPECT_EQ(back.metadata.iccProfile->data, SrgbProfile(false));
                }
            }
        }
    }
    // Without a profile there is nothing to convert: the picture stays as it
    // was, untagged.
    WritePngFile(dir.path("plain.png"), Flat(3, 8, 128));
    ASSERT_EQ(
        RunWfhost({"resize", dir.path("plain.png"), dir.path("out.png"), "-W", "8", "--to-srgb"})
            .status,
        0);
    const Picture plain = ReadPicture(dir.path("out.png"), kCap);
    EXPECT_EQ(plain.image.sample(0), 128U);
    EXPECT_FALSE(plain.metadata.srgbIntent);
}

// A black and white checkerboard, reduced by half with --linear: the mean
// of the two in linear light, encoded back through the picture's curve
// (0.5 ^ (1 / 2.2) for gamma 2.2: 186 in 8 bits, where sRGB's curve gives
// 188).
TEST(Colour, LinearLightGoesThroughThePicturesOwnCurve) {
    // Builds metadata with one thing changed, so that each case below can be written as a single
    // expression.
    const auto with = [](auto change) {
        PictureMetadata metadata;
        change(metadata);
        return metadata;
    };
    // Green has gamma 1.8 where red and blue have 2.2, so no single curve stands for the picture
    // and --linear has to refuse it.
    const auto unequal = [] {
        cmsToneCurve *curves[3] = {cmsBuildGamma(nullptr, 2.2), cmsBuildGamma(nullptr, 1.8),
                                   cmsBuildGamma(nullptr, 2.2)};
        const cmsCIExyY white = {0.3127, 0.3290, 1.0};
        const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
        cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
        for (cmsToneCurve *curve : curves) {
            // The profile holds its own copies of the curves by now.
            cmsFreeToneCurve(curve);
        }
        return Saved(profile);
    };
    struct Case {
        const char *what;
        PictureMetadata metadata;
        unsigned expected8;  // or 0: refused
        unsigned expected16; // 0.5 ^ (1 / gamma), in 16 bits
        const char *refusal;
    };
    // The gAMA value is 1 / 2.2 in units of 1/100000, 45455, so it must give the same 186 as the
    // gamma 2.2 profile. Linear coding points need no encoding: half of 255 rounds to 128. The
    // second coding point is the transfer characteristic, the number that the refusal for PQ
    // quotes.
    const Case cases[] = {
        {"untagged (sRGB)", {}, 188, 48192, nullptr},
        {"a gamma 2.2 profile", with([](PictureMetadata &m) {
             m.iccProfile = IccProfile{"", GammaProfile(2.2)};
         }),
         186, 47824, nullptr},
        {"lcms2's sRGB profile", with([](PictureMetadata &m) {
             m.iccProfile = IccProfile{"", SrgbProfile(false)};
         }),
         188, 48192, nullptr},
        {"gAMA 1/2.2", with([](PictureMetadata &m) { m.gamma = 45455; }), 186, 47824, nullptr},
        {"linear coding points", with([](PictureMetadata &m) {
             m.codingPoints = CodingPoints{1, 8, 0, 1};
         }),
         128, 32768, nullptr},
        {"PQ coding points", with([](PictureMetadata &m) {
             m.codingPoints = CodingPoints{9, 16, 0, 1};
         }),
         0, 0, "transfer characteristic 16"},
        {"a profile with a curve per channel", with([&](PictureMetadata &m) {
             m.iccProfile = IccProfile{"", unequal()};
         }),
         0, 0, "different tone curves"},
    };
    const ScratchDir dir;
    for (const Case &c : cases) {
        for (const int depth : {8, 16}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(depth) + " bits");
            const unsigned white = depth == 16 ? 65535U : 255U;
            WritePngFile(
                dir.path("board.png"),
                MakeImage(16, 16, 3, depth,
                          [&](int x, int y, int) { return (x + y) % 2 != 0 ? white : 0U; }),
                c.metadata);
            const RunResult run = RunWfhost({"resize", dir.path("board.png"), dir.path("out.png"),
                                             "--scale", "0.5", "-k", "Bilinear", "--linear"});
            if (c.refusal != nullptr) {
                EXPECT_EQ(run.status, 1);
                EXPECT_NE(run.err.find(c.refusal), std::string::npos) << run.err;
                EXPECT_NE(run.err.find("--linear"), std::string::npos) << run.err;
                // A refused case has no output to read.
                continue;
            }
            ASSERT_EQ(run.status, 0) << run.err;
            const Image out = ReadPngFile(dir.path("out.png"), kCap);
            const unsigned expected = depth == 16 ? c.expected16 : c.expected8;
            // Away from the edges, where the taps past the border repeat it.
            for (int y = 1; y < out.height - 1; ++y) {
                for (int x = 1; x < out.width - 1; ++x) {
                    // The output is 8 pixels wide, half of 16, with three channels; this is the
                    // index of the pixel's red sample.
                    const std::size_t at =
                        (static_cast<std::size_t>(y) * 8 + static_cast<std::size_t>(x)) * 3;
                    // In 8 bits the value has to be exact, because sRGB's 188 and gamma 2.2's 186
                    // are only two steps apart.
                    ASSERT_NEAR(out.sample(at), expected, depth == 16 ? 1.0 : 0.0)
                        << "at " << x << ", " << y;
                }
            }
        }
    }
}

} // namespace
} // namespace wfhost::test
