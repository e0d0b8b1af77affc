// The two passes on every instruction set this build and processor have
// give the same bits as the plain C++ loops, and those are the sums of the
// weight tables' float weights in tap order; the float weights themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "error.h"
#include "options.h"
#include "passes.h"
#include "resample.h"
#include "resampling_kernel.h"
#include "simd_path.h"
#include "weight_table.h"
#include "wfhost_test_support.h"

namespace wfhost::test {
namespace {

// Samples that reach every code of their depth, in no order the filters
// could smooth away, with alpha from 0 to full.
Image Scrambled(int width, int height, int channels, int bitDepth) {
    const unsigned codes = bitDepth == 16 ? 65536U : 256U;
    return MakeImage(width, height, channels, bitDepth, [codes](int x, int y, int c) {
        std::uint32_t h = static_cast<std::uint32_t>(x) * 2654435761U ^
                          static_cast<std::uint32_t>(y) * 40503U ^
                          static_cast<std::uint32_t>(c) * 97U;
        h ^= h >> 13;
        h *= 0x5BD1E995U;
        return (h ^ (h >> 15)) % codes;
    });
}

struct Case {
    const char *what;
    const char *kernel;
    int channels, bitDepth;
    int width, height;       // the source
    int outWidth, outHeight; // the result
    bool linear;
};

// Rows that are not a multiple of any path's group of rows; lines wider
// than a decoded window, so that it slides; shrinking and enlarging.
constexpr Case kCases[] = {
    {"gray, reduced", "Lanczos:3", 1, 8, 1500, 13, 331, 5, false},
    {"gray+alpha, enlarged", "Bicubic", 2, 8, 70, 11, 181, 29, false},
    {"RGB, a wide line reduced", "Lanczos:3", 3, 8, 3001, 21, 640, 9, false},
    {"RGB in linear light", "Spline36", 3, 8, 900, 10, 333, 17, true},
    {"RGBA, reduced", "Lanczos:3", 4, 8, 1201, 19, 250, 7, false},
    {"RGBA in linear light, enlarged", "Bilinear", 4, 8, 40, 9, 97, 20, true},
    {"16-bit gray, Gaussian", "Gaussian", 1, 16, 800, 9, 123, 4, false},
    {"16-bit RGB, reduced", "BlackmanSinc", 3, 16, 1000, 17, 301, 6, false},
    {"16-bit RGBA in linear light", "Lanczos:2", 4, 16, 500, 8, 167, 11, true},
    {"to one pixel", "Lanczos:3", 3, 8, 2000, 9, 1, 1, false},
};

TEST(Passes, EveryPathGivesThePlainLoopsBits) {
    const PluginLibrary library(PluginPath());
    const Catalogue catalogue = library.catalogue();
    const std::vector<SimdPath> paths = AvailableSimdPaths();
    ASSERT_EQ(paths.front(), SimdPath::Scalar);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        const ResamplingKernel kernel(catalogue, ParseKernelChoice(c.kernel));
        const Image source = Scrambled(c.width, c.height, c.channels, c.bitDepth);
        ResampleOptions options;
        options.linear = c.linear;
        options.threads = 1;
        options.simdPath = SimdPath::Scalar;
        const Image plain = Resize(source, c.outWidth, c.outHeight, kernel, options);
        for (const SimdPath path : paths) {
            SCOPED_TRACE(std::string(SimdPathName(path)));
            options.simdPath = path;
            const Image out = Resize(source, c.outWidth, c.outHeight, kernel, options);
            EXPECT_EQ(out.samples<std::uint8_t>(), plain.samples<std::uint8_t>());
            EXPECT_EQ(out.samples<std::uint16_t>(), plain.samples<std::uint16_t>());
        }
    }
}

// The horizontal pass against the sum written out: for each output and
// channel, 0 plus w[k] * the decoded sample of each tap in turn, in float.
TEST(Passes, HorizontalPassIsTheSumOfTheFloatWeightsInTapOrder) {
    const PluginLibrary library(PluginPath());
    const Catalogue catalogue = library.catalogue();
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        const ResamplingKernel kernel(catalogue, ParseKernelChoice(c.kernel));
        const Image source = Scrambled(c.width, c.height, c.channels, c.bitDepth);
        const WeightTable table = BuildWeightTable(kernel, c.width, c.outWidth, 1U << 30);
        const TransferCurve srgb;
        const SampleDecoder decoder(c.bitDepth, c.linear ? &srgb : nullptr);
        const auto decoded = [&](int x, int y, int channel) {
            const auto pixel = (static_cast<std::size_t>(y) * static_cast<unsigned>(c.width) +
                                static_cast<unsigned>(x)) *
                               static_cast<unsigned>(c.channels);
            const bool alpha = c.channels % 2 == 0;
            const float a = alpha ? static_cast<float>(source.sample(
                                        pixel + static_cast<unsigned>(c.channels - 1))) *
                                        decoder.scale
                                  : 1.0F;
            if (alpha && channel == c.channels - 1) {
                return a;
            }
            const float value =
                decoder.toWorking[source.sample(pixel + static_cast<unsigned>(channel))];
            return alpha ? value * a : value;
        };
        for (const SimdPath path : AvailableSimdPaths()) {
            SCOPED_TRACE(std::string(SimdPathName(path)));
            ResampleOptions options;
            options.linear = c.linear;
            options.threads = 1;
            options.simdPath = path;
            const WorkingImage mid = HorizontalPass(source, table, options);
            int differ = 0;
            for (int y = 0; y < c.height; ++y) {
                for (int x = 0; x < c.outWidth; ++x) {
                    const auto slot = static_cast<std::size_t>(x);
                    for (int channel = 0; channel < c.channels; ++channel) {
                        float sum = 0.0F;
                        for (int k = 0; k < table.count[slot]; ++k) {
                            sum += table.row32(x)[k] * decoded(table.first[slot] + k, y, channel);
                        }
                        const std::size_t at =
                            (static_cast<std::size_t>(y) * static_cast<unsigned>(c.outWidth) +
                             slot) *
                                static_cast<unsigned>(c.channels) +
                            static_cast<unsigned>(channel);
                        differ += mid.samples[at] != sum ? 1 : 0;
                    }
                }
            }
            EXPECT_EQ(differ, 0);
        }
    }
}

// What the paths' decoding without a table relies on: code / max in float
// is the table's code / max in double rounded to float, for every code.
TEST(Passes, DividingInFloatGivesTheDecodersTable) {
    for (const int bitDepth : {8, 16}) {
        const SampleDecoder decoder(bitDepth, nullptr);
        const float max = bitDepth == 16 ? 65535.0F : 255.0F;
        int differ = 0;
        for (std::size_t code = 0; code < decoder.toWorking.size(); ++code) {
            differ += static_cast<float>(code) / max != decoder.toWorking[code] ? 1 : 0;
        }
        EXPECT_EQ(differ, 0) << bitDepth << " bits";
    }
}

TEST(SimdPath, NamesChooseAPathAndOthersAreRefused) {
    for (const SimdPath path : AvailableSimdPaths()) {
        EXPECT_EQ(ParseSimdPath(SimdPathName(path)), path);
    }
    EXPECT_THROW(ParseSimdPath("avx512"), Error);
    EXPECT_THROW(ParseSimdPath("SSE2"), Error);
    EXPECT_THROW(ParseSimdPath(""), Error);
}

// A whole resize in a wfhost process, its path named in the environment:
// the same file from every path, and a bad name is one clear message.
TEST(SimdPath, TheEnvironmentChoosesWfhostsPathAndNothingElseChanges) {
    const ScratchDir dir;
    WriteJpegFile(dir.path("in.jpg"), Scrambled(700, 90, 3, 8));
    std::string first;
    for (const SimdPath path : AvailableSimdPaths()) {
        SCOPED_TRACE(std::string(SimdPathName(path)));
        ::setenv("WFHOST_SIMD_PATH", std::string(SimdPathName(path)).c_str(), 1);
        const RunResult run =
            RunWfhost({"resize", dir.path("in.jpg"), dir.path("out.png"), "-W", "123"});
        ::unsetenv("WFHOST_SIMD_PATH");
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string out = ReadFile(dir.path("out.png"));
        if (first.empty()) {
            first = out;
        }
        EXPECT_EQ(out, first);
    }
    ::setenv("WFHOST_SIMD_PATH", "mmx", 1);
    const RunResult bad =
        RunWfhost({"resize", dir.path("in.jpg"), dir.path("bad.png"), "-W", "123"});
    ::unsetenv("WFHOST_SIMD_PATH");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("WFHOST_SIMD_PATH=mmx"), std::string::npos) << bad.err;
    EXPECT_FALSE(dir.entries().contains("bad.png"));
}

// The float weights the passes multiply by. Each is its double weight
// rounded to the nearest float, and the doubles sum to 1 within a few
// units of 2^-53. "Sums to 1" in float then means: the exact sum of a
// row's float weights differs from 1 by no more than their rounding, at
// most 2^-24 of the sum of their magnitudes; and the sum as the passes
// form it (in float, in tap order, which is what a flat picture comes out
// as) by no more than (count + 1) times that. The centre tap, the source
// pixel nearest an output's centre, has the row's largest weight wherever
// no weight was folded in from past an edge, for kernels that peak at 0.
TEST(WeightTable, FloatWeightsSumToOneAndPeakAtTheCentre) {
    const PluginLibrary library(PluginPath());
    const Catalogue catalogue = library.catalogue();
    const std::pair<int, int> lines[] = {{1, 1},     {7, 3},     {10, 37},  {100, 37},
                                         {641, 100}, {4032, 97}, {97, 4032}};
    for (const WindowFuncPluginInfo *record : catalogue) {
        for (const int param :
             {static_cast<int>(record->paramMin), static_cast<int>(record->paramDefault),
              static_cast<int>(record->paramMax)}) {
            const ResamplingKernel kernel(*record, record->paramName != nullptr
                                                       ? std::optional<long long>(param)
                                                       : std::nullopt);
            for (const auto &[src, dst] : lines) {
                SCOPED_TRACE(kernel.label() + " " + std::to_string(src) + " -> " +
                             std::to_string(dst));
                const WeightTable table = BuildWeightTable(kernel, src, dst, 1U << 30);
                const double stretch = dst < src ? static_cast<double>(src) / dst : 1.0;
                const double support = kernel.radius() * stretch;
                for (int out = 0; out < dst; ++out) {
                    const auto slot = static_cast<std::size_t>(out);
                    const int count = table.count[slot];
                    const float *w = table.row32(out);
                    double exact = 0.0;
                    double magnitude = 0.0;
                    float passes = 0.0F;
                    int largest = 0;
                    for (int k = 0; k < count; ++k) {
                        ASSERT_EQ(w[k], static_cast<float>(table.row(out)[k]));
                        exact += static_cast<double>(w[k]);
                        magnitude += std::fabs(static_cast<double>(w[k]));
                        passes += w[k];
                        largest = w[k] > w[largest] ? k : largest;
                    }
                    const double rounding = 0x1p-24 * magnitude;
                    ASSERT_LE(std::fabs(exact - 1.0), rounding + 0x1p-50) << "output " << out;
                    ASSERT_LE(std::fabs(static_cast<double>(passes) - 1.0), (count + 1) * rounding)
                        << "output " << out;
                    const double centre = ((out + 0.5) * src) / dst - 0.5;
                    const bool folded = centre - support < 0 || centre + support > src - 1;
                    if (!folded && record->name != std::string("Gaussian")) {
                        const int nearest = static_cast<int>(std::lround(centre));
                        EXPECT_NEAR(table.first[slot] + largest, centre, 0.5) << "output " << out;
                        EXPECT_EQ(w[nearest - table.first[slot]], w[largest]) << "output " << out;
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace wfhost::test
