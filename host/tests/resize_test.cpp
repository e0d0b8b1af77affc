// End-to-end tests of `wfhost resize` on small generated fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "options.h"
#include "png_io.h"
#include "resample.h"
#include "resampling_kernel.h"
#include "wfhost_test_support.h"

namespace wfhost::test {
namespace {

// Handed to each ReadPngFile call here as its size limit: 2^30, far above the few kilobytes these
// small pictures take.
constexpr std::uint64_t kCap = 1ULL << 30;

// How the samples of a fixture are laid out. Formats of 2 and 4 channels carry alpha as their last
// one; `name` only labels failures.
struct Format {
    const char *name;
    int channels;
    int bitDepth;
};
// The first test indexes this table with a running count modulo 8, so a change in the number of
// entries must be matched there.
constexpr Format kFormats[] = {
    {"gray8", 1, 8},   {"gray+alpha8", 2, 8},   {"rgb8", 3, 8},   {"rgba8", 4, 8},
    {"gray16", 1, 16}, {"gray+alpha16", 2, 16}, {"rgb16", 3, 16}, {"rgba16", 4, 16},
};

// Resizes `input`, written with `metadata`, and reads the result back with
// its metadata into `resultMetadata` when given.
Image Resized(const ScratchDir &dir, const Image &input, std::vector<std::string> options,
              const PictureMetadata &metadata = {}, PictureMetadata *resultMetadata = nullptr) {
    // Each call overwrites the same two files. A caller may still read in.png afterwards to see
    // exactly what the program was given, as the constant-picture test does.
    WritePngFile(dir.path("in.png"), input, metadata);
    std::vector<std::string> args = {"resize", dir.path("in.png"), dir.path("out.png")};
    args.insert(args.end(), options.begin(), options.end());
    // The checks on the run are EXPECT and not ASSERT because gtest's fatal assertions can only be
    // used in functions that return void.
    const RunResult run = RunWfhost(args);
    EXPECT_EQ(run.status, 0) << run.err;
    // Standard error must be empty even on success, so a stray warning fails every test that goes
    // through here.
    EXPECT_EQ(run.err, "");
    return ReadPngFile(dir.path("out.png"), kCap, resultMetadata);
}

TEST(Resize, ConstantPictureStaysConstantThroughEveryKernel) {
    // Every row of every weight table must sum to 1, whatever the kernel,
    // the direction and the stretch.
    const char *kernels[] = {"Lanczos",    "Lanczos:8",   "Bilinear",     "Bicubic",
                             "Bicubic:-4", "Bicubic:8",   "BlackmanSinc", "Gaussian",
                             "Gaussian:1", "Gaussian:24", "Spline16",     "Spline36"};
    // From the 13x7 input these shrink one axis while enlarging the other, both ways round, and
    // then keep the width while the height grows. They are strings because they go straight onto
    // the command line.
    const std::pair<const char *, const char *> sizes[] = {{"5", "19"}, {"31", "4"}, {"13", "13"}};
    const ScratchDir dir;
    int round = 0;
    for (const char *kernel : kernels) {
        for (const auto &[width, height] : sizes) {
            // 12 kernels times 3 sizes make 36 rounds, so the count runs through the 8 formats
            // four times and a half. Lanczos gets formats 0 to 2, Lanczos:8 gets 3 to 5, and so
            // on.
            const Format &format = kFormats[static_cast<std::size_t>(round++) % 8];
            SCOPED_TRACE(std::string(kernel) + " to " + width + "x" + height + " " + format.name);
            const unsigned max = format.bitDepth == 16 ? 65535U : 255U;
            // A different level for each channel, away from both ends of the range: 54, 105, 156
            // and 207 at 8 bits. Clamping therefore cannot hide weights that sum to slightly more
            // or less than 1, and mixed-up channels show.
            const auto level = [&](int, int, int c) {
                return static_cast<unsigned>(c + 1) * max / 5 + 3;
            };
            const Image input = MakeImage(13, 7, format.channels, format.bitDepth, level);
            const Image out = Resized(dir, input, {"-k", kernel, "-W", width, "-H", height});
            // Must follow Resized, which writes in.png.
            const Image expected = ReadPngFile(dir.path("in.png"), kCap);
            ASSERT_EQ(out.width, std::stoi(width));
            ASSERT_EQ(out.height, std::stoi(height));
            // Each output sample is held against the first input pixel's sample of the same
            // channel: with 3 channels, sample 7 is compared with sample 1. The match must be
            // exact, with no rounding allowance.
            for (std::size_t i = 0; i < out.sampleCount(); ++i) {
                ASSERT_EQ(out.sample(i),
                          expected.sample(i % static_cast<std::size_t>(format.channels)))
                    << "sample " << i;
            }
        }
    }
}

TEST(Resize, IdentitySizeWithInterpolatingKernelReturnsInput) {
    // At scale 1 each output centre falls on an input centre. A kernel that is 1 at zero and 0 at
    // the other whole distances then picks that one pixel. Gaussian is left out because it blurs
    // even there.
    const char *kernels[] = {"Bilinear", "Lanczos",  "Lanczos:1", "BlackmanSinc",
                             "Spline16", "Spline36", "Bicubic:2", "Bicubic:8"};
    // Straight-alpha and opaque formats; alpha stays above 0 so colour survives.
    const Format formats[] = {{"gray8", 1, 8},   {"rgb8", 3, 8},          {"rgba8", 4, 8},
                              {"gray16", 1, 16}, {"gray+alpha16", 2, 16}, {"rgb16", 3, 16},
                              {"rgba16", 4, 16}};
    const ScratchDir dir;
    // A fixed seed, so that a failure comes back with the same noise on the next run.
    std::mt19937 random(12345);
    for (const Format &format : formats) {
        const unsigned max = format.bitDepth == 16 ? 65535U : 255U;
        // The noise takes in both 0 and the maximum, where rounding or clamping errors would show
        // first.
        std::uniform_int_distribution<unsigned> noise(0, max);
        const Image input =
            MakeImage(17, 11, format.channels, format.bitDepth, [&](int, int, int c) {
                const unsigned v = noise(random);
                // With four channels an alpha of 0 is raised to 1. Colour multiplied by alpha 0 is
                // 0 and cannot be divided back out, so such a pixel could not return its input.
                return format.channels == 4 && c == 3 ? std::max(v, 1U) : v;
            });
        for (const char *kernel : kernels) {
            // With --linear the samples are decoded to linear light and encoded again, and that
            // round trip must give back the very same numbers.
            for (const bool linear : {false, true}) {
                SCOPED_TRACE(std::string(kernel) + " " + format.name + (linear ? " linear" : ""));
                std::vector<std::string> options = {"-k", kernel, "--scale", "1"};
                if (linear) {
                    options.push_back("--linear");
                }
                const Image out = Resized(dir, input, options);
                EXPECT_EQ(out.bitDepth, format.bitDepth);
                EXPECT_EQ(out.channels, format.channels);
                // Both sample widths are compared whatever the depth, which saves a branch on the
                // format.
                EXPECT_EQ(out.samples<std::uint8_t>(), input.samples<std::uint8_t>());
                EXPECT_EQ(out.samples<std::uint16_t>(), input.samples<std::uint16_t>());
            }
        }
    }
}

TEST(Resize, EnlargedBrightPixelReproducesKernelShape) {
    // A single bright pixel on a grey field, enlarged 4 times: each output
    // pixel is the field plus the spike times the product of the two
    // normalised weights that the spike gets, so the picture is the kernel.
    constexpr int kSize = 9;
    // The middle of pixels 0 to 8, with four field pixels on either side.
    constexpr int kCentre = 4;
    constexpr int kFactor = 4;
    // Field and spike leave about 16384 free at either end of the 16-bit range. With a step of
    // 32768 between them, a product of weights may go down to -0.5 or up to 1.5 before clamping
    // would bend the kernel's shape.
    constexpr double kField = 16384;
    constexpr double kSpike = 49152;
    // The test evaluates the plugin's kernels itself, so the expected values do not come from the
    // program's own output. The library is declared first and therefore outlives the catalogue
    // taken from it.
    const PluginLibrary library(PluginPath());
    const Catalogue catalogue = library.catalogue();
    const ScratchDir dir;
    for (const char *text : {"Lanczos", "Bilinear", "Bicubic", "Bicubic:-4", "BlackmanSinc",
                             "Gaussian", "Gaussian:1", "Spline16", "Spline36"}) {
        SCOPED_TRACE(text);
        const ResamplingKernel kernel(catalogue, ParseKernelChoice(text));
        // The share of input pixel kCentre in output pixel `out` along one axis. It serves for x
        // and y alike, since picture and scale are the same in both.
        const auto weight = [&](int out) {
            // Maps the centre of an output pixel to input coordinates: output 17 lies at 17.5 / 4
            // - 0.5 = 3.875, and output 18 at 4.125, on the other side of the spike.
            const double position = (out + 0.5) / kFactor - 0.5;
            double sum = 0.0;
            // Taps outside pixels 0 to 8 count too, as if the field went on past the borders.
            // Positions run from -0.375 to 8.375, so this range takes in the full support of a
            // kernel with a radius of up to 11.
            for (int tap = -20; tap <= 20; ++tap) {
                if (std::fabs(tap - position) < kernel.radius()) {
                    sum += kernel(tap - position);
                }
            }
            // Unlike the loop, this also asks for distances beyond the radius, such as 4.375 for
            // output 0, and needs the kernel to give 0 there.
            return kernel(kCentre - position) / sum;
        };
        const Image input = MakeImage(kSize, kSize, 1, 16, [&](int x, int y, int) {
            return x == kCentre && y == kCentre ? static_cast<unsigned>(kSpike)
                                                : static_cast<unsigned>(kField);
        });
        const Image out = Resized(dir, input, {"-k", text, "--scale", "4"});
        ASSERT_EQ(out.width, kSize * kFactor);
        double peak = 0.0;
        for (int y = 0; y < out.height; ++y) {
            for (int x = 0; x < out.width; ++x) {
                // If the spike weighs 0.9 on both axes, the pixel is 16384 + 32768 * 0.81, about
                // 42926.
                const double expected = kField + (kSpike - kField) * weight(x) * weight(y);
                const double got = out.sample(static_cast<std::size_t>(y * out.width + x));
                ASSERT_NEAR(got, expected, 1.0) << "at " << x << "," << y;
                peak = std::max(peak, got);
            }
        }
        // Keeps the test from passing on a nearly flat picture: some pixel must rise above 16384 +
        // 0.2 * 32768 = 22937.6.
        EXPECT_GT(peak, kField + 0.2 * (kSpike - kField));
    }
}

TEST(Resize, TransparentEdgesLeaveNoDarkFringe) {
    // Opaque red on fully transparent black: filtering premultiplied colour
    // keeps every visible pixel pure red, however much the kernel rings.
    const ScratchDir dir;
    for (const int depth : {8, 16}) {
        const unsigned max = depth == 16 ? 65535U : 255U;
        // An opaque 8x8 square in the middle. Red equals alpha in every pixel, so once
        // premultiplied the two channels are filtered alike, and dividing one by the other gives
        // full red again.
        const Image input = MakeImage(16, 16, 4, depth, [&](int x, int y, int c) {
            const bool inside = x >= 4 && x < 12 && y >= 4 && y < 12;
            return inside && (c == 0 || c == 3) ? max : 0U;
        });
        // One scale shrinks the picture and the other enlarges it to 40 pixels a side, so both
        // directions are filtered.
        for (const char *scale : {"0.45", "2.5"}) {
            for (const bool linear : {false, true}) {
                SCOPED_TRACE(std::to_string(depth) + "-bit scale " + scale +
                             (linear ? " linear" : ""));
                std::vector<std::string> options = {"-k", "Lanczos:4", "--scale", scale};
                if (linear) {
                    options.push_back("--linear");
                }
                const Image out = Resized(dir, input, options);
                int visible = 0;
                for (std::size_t p = 0; p < out.sampleCount(); p += 4) {
                    // A pixel with alpha 0 shows no colour, so whatever its colour samples hold
                    // does not matter.
                    if (out.sample(p + 3) == 0) {
                        continue;
                    }
                    ++visible;
                    // Exact even where alpha is small. Filtering plain colour would mix red with
                    // the black around it, leaving about 128 of 255 on an edge weighted half and
                    // half.
                    ASSERT_EQ(out.sample(p), max) << "pixel " << p / 4;
                    ASSERT_EQ(out.sample(p + 1), 0U);
                    ASSERT_EQ(out.sample(p + 2), 0U);
                }
                // Without this, an output that is transparent throughout would pass, since the
                // loop would have checked nothing.
                EXPECT_GT(visible, 0);
            }
        }
    }
}

TEST(Resize, KeepsFormatAndAspectRatio) {
    const ScratchDir dir;
    for (const Format &format : kFormats) {
        SCOPED_TRACE(format.name);
        const Image input =
            MakeImage(40, 30, format.channels, format.bitDepth, [](int x, int y, int c) {
                // Stays below 200, so the same pattern fits both depths.
                return static_cast<unsigned>((x * 7 + y * 3 + c * 50) % 200);
            });
        // Only one side is given and the other follows from the 40x30 input: 30 * 20 / 40 = 15
        // here, and 40 * 60 / 30 = 80 for the height of 60 below.
        const Image byWidth = Resized(dir, input, {"-k", "Spline36", "--width", "20"});
        EXPECT_EQ(byWidth.height, 15);
        EXPECT_EQ(byWidth.bitDepth, format.bitDepth);
        EXPECT_EQ(byWidth.channels, format.channels);
        const Image byHeight = Resized(dir, input, {"-k", "Spline36", "--height", "60"});
        EXPECT_EQ(byHeight.width, 80);
    }
}

TEST(Resize, CompressionChangesTheFileNotThePixels) {
    const ScratchDir dir;
    const Image input = MakeImage(64, 48, 3, 8, [](int x, int y, int c) {
        return static_cast<unsigned>((x * 3 + y * 5 + c * 70) % 256);
    });
    // Resized is not used here, because the test needs the size of the output file as well as its
    // pixels.
    WritePngFile(dir.path("in.png"), input);
    std::vector<std::size_t> sizes;
    Image first;
    // The order matters: the checks after the loop find level 0, the default and level 9 at
    // positions 0, 1 and 2 of `sizes`.
    for (const char *level : {"0", "", "9"}) {
        SCOPED_TRACE(level[0] != '\0' ? level : "default");
        std::vector<std::string> args = {
            "resize", dir.path("in.png"), dir.path("out.png"), "-k", "Lanczos", "-W", "32"};
        if (level[0] != '\0') {
            args.insert(args.end(), {"--compression", level});
        }
        const RunResult run = RunWfhost(args);
        // Fatal, so that a failed run ends the test before `sizes` is read at a position that was
        // never filled.
        ASSERT_EQ(run.status, 0) << run.err;
        sizes.push_back(ReadFile(dir.path("out.png")).size());
        const Image out = ReadPngFile(dir.path("out.png"), kCap);
        // The level 0 round fills `first`, and the later rounds are compared with it.
        if (first.sampleCount() == 0) {
            first = out;
        }
        EXPECT_EQ(out.samples<std::uint8_t>(), first.samples<std::uint8_t>());
    }
    // Level 0 stores every sample; the default and 9 compress.
    EXPECT_GT(sizes[0], first.sampleCount());
    // The output is 32x24 with 3 channels, so level 0 holds at least 2304 bytes of samples. Level
    // 9 need only be no larger than the default, as extra effort may gain nothing.
    EXPECT_LT(sizes[1], sizes[0] / 2);
    EXPECT_LE(sizes[2], sizes[1]);
}

// PSNR in dB of `b` against `a`, two 8-bit pictures of one format.
double Psnr(const Image &a, const Image &b) {
    // Both pictures must have the same number of samples. Identical pictures give a sum of 0 and
    // so an infinite result, which passes any lower bound.
    double squares = 0;
    for (std::size_t i = 0; i < a.sampleCount(); ++i) {
        // The cast comes before the subtraction, so 3 - 5 gives -2 and cannot wrap round as an
        // unsigned number would.
        const double d = static_cast<double>(a.sample(i)) - b.sample(i);
        squares += d * d;
    }
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.sampleCount()) / squares);
}

TEST(Resize, ShrinkOnLoadIsCloseToTheFullDecodeAndOnlyWhenAsked) {
    const ScratchDir dir;
    // Detail at every scale, as in a photograph: a sum of ramps and waves.
    const Image input = MakeImage(480, 320, 3, 8, [](int x, int y, int c) {
        // The waves add at most 52 either way, so samples stay between 68 and 240 and the cast to
        // unsigned never sees a negative number.
        const double wave =
            std::sin(x * 0.05 + c) * std::cos(y * 0.07) * 40 + std::sin((x + y) * 0.31) * 12;
        return static_cast<unsigned>(std::lround(120 + wave + x * 0.1 + c * 10));
    });
    WriteJpegFile(dir.path("in.jpg"), input, {}, 95);
    // Returns the bytes of the output file, so that whole files can be compared. Each call has its
    // own output name, which leaves earlier results on disk to be decoded later.
    const auto resized = [&](const std::string &name, std::vector<std::string> options) {
        std::vector<std::string> args = {"resize", dir.path("in.jpg"), dir.path(name)};
        args.insert(args.end(), options.begin(), options.end());
        const RunResult run = RunWfhost(args);
        EXPECT_EQ(run.status, 0) << run.err;
        return ReadFile(dir.path(name));
    };
    // To 60 px wide, an eighth would leave 60 (not twice that): a quarter,
    // then the kernel.
    const std::string full = resized("full.png", {"-W", "60"});
    // A quarter of 480 is 120, exactly twice the 60 asked for, and so still allowed.
    const std::string shrunk = resized("shrunk.png", {"-W", "60", "--shrink-on-load"});
    const Image fullImage = ReadPngFile(dir.path("full.png"), kCap);
    const Image shrunkImage = ReadPngFile(dir.path("shrunk.png"), kCap);
    ASSERT_EQ(shrunkImage.width, 60);
    ASSERT_EQ(shrunkImage.height, 40);
    // Shows that the option had an effect. Were it ignored, the two pictures would be identical
    // and the PSNR check below would pass for nothing.
    EXPECT_NE(full, shrunk);
    // 40 dB is a root mean square difference of 2.55 levels out of 255.
    EXPECT_GE(Psnr(fullImage, shrunkImage), 40.0);
    // Halving leaves no room for a reduced decode: the same file exactly.
    EXPECT_EQ(resized("half.png", {"--scale", "0.5"}),
              resized("half-asked.png", {"--scale", "0.5", "--shrink-on-load"}));
}

TEST(Resize, LinearLightDecodesSixteenBitSamplesOnce) {
    // Black and white averaged in linear light is 0.5, sRGB-encoded 0.7354,
    // stored as such in a file that says nothing of linear light.
    const ScratchDir dir;
    // The two extremes, then a moderate pair, then a dark sample with a bright one. For the first,
    // averaging the stored samples would give about 32768, while averaging in linear light gives
    // about 48192.
    const struct { unsigned left, right; } pairs[] = {{0, 65535}, {16384, 49152}, {3000, 60000}};
    for (const auto &[left, right] : pairs) {
        SCOPED_TRACE(std::to_string(left) + " and " + std::to_string(right));
        // The captures are spelled out as new variables because C++17 does not let a lambda
        // capture structured bindings directly.
        const Image input = MakeImage(2, 1, 1, 16, [left = left, right = right](int x, int, int) {
            return x == 0 ? left : right;
        });
        // The single output pixel is centred between the two inputs, half a pixel from each, so
        // Bilinear weighs them equally and the result is their plain mean.
        PictureMetadata metadata;
        const Image out =
            Resized(dir, input, {"-k", "Bilinear", "-W", "1", "--linear"}, {}, &metadata);
        const double mean = (SrgbToLinear(left / 65535.0) + SrgbToLinear(right / 65535.0)) / 2.0;
        EXPECT_NEAR(out.sample(0), LinearToSrgb(mean) * 65535.0, 1.0);
        // The samples were encoded again on the way out, so the file must not claim that they are
        // linear.
        EXPECT_FALSE(HasLinearSamples(metadata));
    }
}

TEST(Resize, SixteenBitFollowsEightBitInLinearLight) {
    // The same sRGB picture at both depths: every 16-bit result is within a
    // level (of 8 bits) of the 8-bit one, in linear light as without it.
    const ScratchDir dir;
    // Both inputs carry the same sRGB tag, so depth is the only difference between the two runs.
    PictureMetadata srgb;
    srgb.srgbIntent = RenderingIntent::Perceptual;
    std::mt19937 random(7);
    std::uniform_int_distribution<unsigned> noise(0, 255);
    const Image eight = MakeImage(23, 17, 3, 8, [&](int, int, int) { return noise(random); });
    const Image sixteen = MakeImage(23, 17, 3, 16, [&](int x, int y, int c) {
        // 257 is 65535 / 255, so 0 stays 0 and 255 becomes 65535, with no rounding in between. The
        // index relies on the picture being 23 pixels wide with 3 channels.
        return eight.sample(static_cast<std::size_t>((y * 23 + x) * 3 + c)) * 257U;
    });
    for (const bool linear : {false, true}) {
        // The width shrinks from 23 to 10 and the height grows from 17 to 31, so one run covers
        // both directions.
        std::vector<std::string> options = {"-k", "Lanczos", "-W", "10", "-H", "31"};
        if (linear) {
            options.push_back("--linear");
        }
        const Image out8 = Resized(dir, eight, options, srgb);
        const Image out16 = Resized(dir, sixteen, options, srgb);
        ASSERT_EQ(out16.sampleCount(), out8.sampleCount());
        for (std::size_t i = 0; i < out8.sampleCount(); ++i) {
            // Dividing by 257 brings the 16-bit result back to 8-bit levels. The 8-bit result is
            // itself rounded, so the two cannot agree exactly.
            ASSERT_NEAR(out16.sample(i) / 257.0, out8.sample(i), 1.0)
                << "sample " << i << (linear ? " in linear light" : "");
        }
    }
}

TEST(Resize, SixteenBitPicturesLeaveInTheEncodingTheyCameIn) {
    // sRGB in, sRGB out, the samples untouched at the identity size; a
    // picture tagged as linear stays linear and is not decoded again.
    const ScratchDir dir;
    const Image input = MakeImage(9, 7, 3, 16, [](int x, int y, int c) {
        return static_cast<unsigned>((x * 7000 + y * 3000 + c * 20000) % 65536);
    });
    PictureMetadata srgb;
    srgb.srgbIntent = RenderingIntent::Perceptual;
    PictureMetadata linear;
    // PNG stores gamma times 100000, so this is a gamma of 1.0: linear samples.
    linear.gamma = 100000;
    for (const PictureMetadata *tags : {&srgb, &linear}) {
        // "--scale" only names the round without --linear; the scale of 1 is passed in both.
        for (const char *flag : {"--scale", "--linear"}) {
            SCOPED_TRACE(std::string(tags == &srgb ? "sRGB" : "linear") + " " + flag);
            std::vector<std::string> options = {"-k", "Lanczos", "--scale", "1"};
            if (std::string(flag) == "--linear") {
                options.push_back(flag);
            }
            PictureMetadata metadata;
            const Image out = Resized(dir, input, options, *tags, &metadata);
            // An extra decode or encode in any of the four rounds would change the samples, so
            // this also checks that the tag was heeded.
            EXPECT_EQ(out.samples<std::uint16_t>(), input.samples<std::uint16_t>());
            // Each tag is compared whether or not the input had it, so a picture tagged one way
            // must not gain the other tag on the way out.
            EXPECT_EQ(metadata.srgbIntent, tags->srgbIntent);
            EXPECT_EQ(metadata.gamma, tags->gamma);
            EXPECT_FALSE(metadata.chromaticities);
        }
    }
}

} // namespace
} // namespace wfhost::test
