// Tests of the host's modules as library functions: weight tables, PNG
// decoding, option parsing and atomic output files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "command_line.h"
#include "demo_build.h"
#include "error.h"
#include "number_format.h"
#include "options.h"
#include "output_file.h"
#include "png_io.h"
#include "resampling_kernel.h"
#include "weight_table.h"
#include "wfhost_test_support.h"

namespace wfhost::test {
namespace {

// Exercises the host's parts in-process: what goes in is built here, and results are compared with
// exact values or tight tolerances. Tests that need kernels open the plug-in, take its catalogue
// and make a kernel from either a record or a parsed choice before building a table. PNG data
// makes its round trip in memory, while the output file test works in a scratch directory. No
// state is shared between tests; the one global array is filled and used by a single test, which
// must fill it before handing out its callback.
TEST(WeightTable, EveryRowIsNormalisedAndInsideTheSource) {
    const PluginLibrary library(PluginPath());
    const Catalogue catalogue = library.catalogue();
    // Covers equal sizes, enlargement, reduction and one-pixel ends, where a kernel reaches past
    // the source on both sides.
    const std::pair<int, int> lines[] = {{1, 1},  {1, 7},    {7, 1},    {10, 3},
                                         {3, 10}, {100, 37}, {37, 100}, {64, 64}};
    for (const WindowFuncPluginInfo *record : catalogue) {
        for (const int param :
             {static_cast<int>(record->paramMin), static_cast<int>(record->paramDefault),
              static_cast<int>(record->paramMax)}) {
            // A record without a parameter name must get no value at all, so its three passes
            // build the same kernel.
            const ResamplingKernel kernel(*record, record->paramName != nullptr
                                                       ? std::optional<long long>(param)
                                                       : std::nullopt);
            for (const auto &[src, dst] : lines) {
                SCOPED_TRACE(kernel.label() + " " + std::to_string(src) + " -> " +
                             std::to_string(dst));
                const WeightTable table = BuildWeightTable(kernel, src, dst, 1U << 30);
                for (int out = 0; out < dst; ++out) {
                    const auto slot = static_cast<std::size_t>(out);
                    const int first = table.first[slot];
                    const int count = table.count[slot];
                    // These are assertions rather than expectations because the loop below reads
                    // count weights from the row; a bad range has to stop the test first.
                    ASSERT_GE(first, 0);
                    ASSERT_GE(count, 1);
                    ASSERT_LE(first + count, src);
                    ASSERT_LE(count, table.stride);
                    double sum = 0.0;
                    for (int k = 0; k < count; ++k) {
                        sum += table.row(out)[k];
                    }
                    EXPECT_NEAR(sum, 1.0, 1e-12) << "output " << out;
                    // A row scaled to add up to 1 would hide a zero or negative value here, hence
                    // the separate check.
                    EXPECT_GT(table.rawSum[slot], 0.0);
                }
            }
        }
    }
}

TEST(WeightTable, IdentityIsOneTapPerPixel) {
    const PluginLibrary library(PluginPath());
    const Catalogue catalogue = library.catalogue();
    // These kernels interpolate: they are 1 at the centre and vanish, up to rounding, at other
    // whole distances. A smoothing kernel would spread weight over neighbours even at equal size.
    for (const char *name : {"Bilinear", "Spline16", "Spline36", "Lanczos", "BlackmanSinc"}) {
        SCOPED_TRACE(name);
        const ResamplingKernel kernel(catalogue, ParseKernelChoice(name));
        const WeightTable table = BuildWeightTable(kernel, 9, 9, 1U << 30);
        for (int out = 0; out < 9; ++out) {
            const auto slot = static_cast<std::size_t>(out);
            // Windowed sincs leave ~1e-17 at the other integers; the tap on the
            // pixel itself carries all but that.
            double largest = 0.0;
            // Stays -1 if the row has no non-zero weight, which then fails the position check for
            // every output.
            int at = -1;
            for (int k = 0; k < table.count[slot]; ++k) {
                if (std::fabs(table.row(out)[k]) > largest) {
                    largest = std::fabs(table.row(out)[k]);
                    // k counts within the row, so the row's first source index is added: first 2
                    // and k 2 mean source pixel 4.
                    at = table.first[slot] + k;
                }
            }
            EXPECT_EQ(at, out);
            EXPECT_NEAR(largest, 1.0, 1e-15);
        }
    }
}

TEST(WeightTable, RefusesTablesOverTheMemoryCap) {
    const PluginLibrary library(PluginPath());
    const Catalogue catalogue = library.catalogue();
    const ResamplingKernel kernel(catalogue, ParseKernelChoice("Lanczos:8"));
    // With a single output row, it is the length of that row that has to break the 1000-byte cap.
    EXPECT_THROW(BuildWeightTable(kernel, 100000, 1, 1000), Error);
    // The cap is generous here, so the refusal must come from the empty source.
    EXPECT_THROW(BuildWeightTable(kernel, 0, 5, 1U << 30), Error);
}

TEST(Png, RoundTripsEveryFormat) {
    const int formats[][2] = {{1, 8}, {2, 8}, {3, 8}, {4, 8}, {1, 16}, {2, 16}, {3, 16}, {4, 16}};
    for (const auto &[channels, depth] : formats) {
        SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(depth) + " bits");
        // The init-capture is needed because C++17 lambdas cannot capture a structured binding
        // directly. Unequal sides reveal swapped dimensions.
        const Image image = MakeImage(7, 5, channels, depth, [depth = depth](int x, int y, int c) {
            // The factor 499 fills both bytes of a 16-bit sample: x = 1, y = 0, c = 0 gives 18463,
            // or bytes 72 and 31, so a byte-order mistake shows.
            return static_cast<unsigned>((x * 37 + y * 101 + c * 13) * (depth == 16 ? 499 : 1)) %
                   (depth == 16 ? 65536U : 256U);
        });
        const std::vector<std::uint8_t> bytes = EncodePng(image);
        const Image back = DecodePng(bytes.data(), bytes.size(), 1U << 20);
        EXPECT_EQ(back.width, 7);
        EXPECT_EQ(back.height, 5);
        EXPECT_EQ(back.channels, channels);
        EXPECT_EQ(back.bitDepth, depth);
        EXPECT_EQ(back.samples<std::uint8_t>(), image.samples<std::uint8_t>());
        EXPECT_EQ(back.samples<std::uint16_t>(), image.samples<std::uint16_t>());
    }
}

TEST(Png, BadDataIsRefusedWithAReason) {
    const Image image = MakeImage(
        16, 16, 3, 8, [](int x, int y, int c) { return static_cast<unsigned>(x * y + c); });
    const std::vector<std::uint8_t> good = EncodePng(image);
    // Turns the outcome into text, so refusals and successes are compared alike. An exception of
    // another type escapes and fails the test.
    const auto message = [](const std::vector<std::uint8_t> &bytes, std::uint64_t cap) {
        try {
            DecodePng(bytes.data(), bytes.size(), cap);
        } catch (const Error &error) {
            return std::string(error.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(message({}, 1U << 20), "not a PNG file");
    EXPECT_EQ(message({'G', 'I', 'F', '8', '9', 'a', 0, 0, 0}, 1U << 20), "not a PNG file");
    // A PNG signature is eight bytes long, so this passes the signature check and ends before the
    // first chunk.
    const std::vector<std::uint8_t> signatureOnly(good.begin(), good.begin() + 8);
    EXPECT_NE(message(signatureOnly, 1U << 20).find("truncated"), std::string::npos);
    const std::vector<std::uint8_t> half(good.begin(),
                                         good.begin() + static_cast<long>(good.size() / 2));
    EXPECT_NE(message(half, 1U << 20), "accepted");
    EXPECT_NE(message(good, 100).find("memory cap"), std::string::npos);
    // The cap is inclusive and counts sample bytes: 16 * 16 * 3 = 768 is just enough for this
    // image.
    EXPECT_EQ(message(good, 16 * 16 * 3), "accepted");
}

TEST(CommandLine, ParsesSizesAndKernelChoices) {
    EXPECT_EQ(ParseByteSize("123", "x"), 123U);
    EXPECT_EQ(ParseByteSize("10K", "x"), 10240U);
    EXPECT_EQ(ParseByteSize("512m", "x"), 512ULL << 20);
    EXPECT_EQ(ParseByteSize("2G", "x"), 2ULL << 30);
    // Zero is refused like malformed text, and the last entry exceeds the largest 64-bit value, so
    // overflow must be detected rather than wrapped.
    for (const char *bad : {"", "0", "-1", "G", "1T", "1.5G", "99999999999999999999"}) {
        EXPECT_THROW(ParseByteSize(bad, "x"), UsageError) << bad;
    }
    // Without a colon the parameter stays unset, which is distinct from zero.
    EXPECT_EQ(ParseKernelChoice("Lanczos").param, std::nullopt);
    EXPECT_EQ(ParseKernelChoice("Bicubic:-4").param, -4);
    EXPECT_EQ(ParseKernelChoice("Gaussian:+7").param, 7);
    for (const char *bad : {":3", "Lanczos:", "Lanczos:x", "Lanczos:3.5"}) {
        EXPECT_THROW(ParseKernelChoice(bad), UsageError) << bad;
    }
}

TEST(ParamCaption, KnownLabelsGetTheirMeaningOthersStayAsTheyAre) {
    const std::pair<const char *, const char *> cases[] = {
        {"半径", "半径 (radius)"},
        {"シャープ", "シャープ (sharpness)"},
        {"ぼかし", "ぼかし (blur)"},
        {"半径 ", "半径 "}, // not the same label
        {"強さ", "強さ"},
        {"", ""},
    };
    for (const auto &[label, caption] : cases) {
        EXPECT_EQ(ParamCaption(label), caption) << label;
    }
}

TEST(NumberFormat, MemorySizesReadInTheirOwnUnit) {
    // Values sit on either side of the unit changes. MiB is the largest unit, so 2^30 bytes read
    // as 1024.0 MiB.
    const struct {
        std::uint64_t bytes;
        const char *text;
    } cases[] = {
        {0, "0 bytes"},    {1, "1 byte"},         {1023, "1023 bytes"},      {1024, "1.0 KiB"},
        {1536, "1.5 KiB"}, {1U << 20, "1.0 MiB"}, {1ULL << 30, "1024.0 MiB"}};
    for (const auto &c : cases) {
        EXPECT_EQ(FormatMemorySize(c.bytes), c.text) << c.bytes;
    }
}

// Two records of one name, as a broken plug-in may hand out: copies of our
// Bilinear.
WindowFuncPluginInfo gTwins[2];
// Serves as the catalogue's entry callback; a plain function carries no state, so the records live
// at namespace scope. Null from index 2 on ends the list.
const WindowFuncPluginInfo *Twins(std::uint32_t index) {
    return index < 2 ? &gTwins[index] : nullptr;
}

TEST(DemoKernels, RecordsOfOneNameGetFilesOfTheirOwn) {
    const PluginLibrary library(PluginPath());
    const WindowFuncPluginInfo &bilinear = FindEntry(library.catalogue(), "Bilinear");
    // The copy is shallow: pointers such as paramName still refer to the original's data, so the
    // library stays open throughout.
    gTwins[0] = bilinear;
    gTwins[1] = bilinear;
    const DemoKernels kernels = MeasureKernels(Catalogue(&Twins));
    ASSERT_EQ(kernels.variants.size(), 2U);
    EXPECT_EQ(kernels.variants[0].stem, "Bilinear");
    // The first record keeps the plain name and numbering starts at 2 for the next.
    EXPECT_EQ(kernels.variants[1].stem, "Bilinear_2");
}

TEST(OutputFile, AppearsOnlyWhenCommitted) {
    const ScratchDir dir;
    {
        OutputFile abandoned(dir.path("a.txt"));
        std::fputs("half", abandoned.stream());
    }
    // Checked after the inner scope has run the destructor; an empty directory also shows that no
    // temporary file remains.
    EXPECT_TRUE(dir.entries().empty());
    {
        OutputFile done(dir.path("b.txt"));
        std::fputs("whole", done.stream());
        done.commit();
    }
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"b.txt"}));
    EXPECT_EQ(ReadFile(dir.path("b.txt")), "whole");
    // A missing parent directory is reported on construction, before anything is written.
    EXPECT_THROW(OutputFile(dir.path("missing/c.txt")), Error);
}

} // namespace
} // namespace wfhost::test
