// The streaming resize gives exactly the samples of the whole-picture
// passes, however it cuts the work into bands and threads, and a failure
// while reading stops it with the reader's error.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>

#include "error.h"
#include "options.h"
#include "resample.h"
#include "resampling_kernel.h"
#include "resize_pipeline.h"
#include "wfhost_test_support.h"

namespace wfhost::test {
namespace {

// Hands out the rows of a picture held in memory; fails after `failAfter`
// rows when asked to.
class MemoryReader final : public PictureReader {
public:
    explicit MemoryReader(const Image &image, int failAfter = -1)
        : image_(image), failAfter_(failAfter) {
        format_ = FormatOf(image);
    }
    void readRows(std::uint8_t *rows, int count) override {
        if (failAfter_ >= 0 && next_ + count > failAfter_) {
            throw Error("the data ends early");
        }
        const std::size_t bytes = format_.rowBytes();
        std::memcpy(rows,
                    static_cast<const std::uint8_t *>(image_.data()) +
                        static_cast<std::size_t>(next_) * bytes,
                    bytes * static_cast<unsigned>(count));
        next_ += count;
    }

private:
    const Image &image_;
    int failAfter_;
    int next_ = 0;
};

// Collects the bands into a picture, checking that they come in order and
// that encodeBand saw each band with the one above it.
class MemoryWriter final : public PictureWriter {
public:
    explicit MemoryWriter(const PictureFormat &format)
        : PictureWriter(format), image(AllocatedImage(format)) {}
    struct Seen final : EncodedBand {
        int first = 0;
        int previousEnd = 0;
    };
    std::unique_ptr<EncodedBand> encodeBand(const RowBand &band,
                                            const RowBand *previous) const override {
        auto seen = std::make_unique<Seen>();
        seen->first = band.first;
        seen->previousEnd = previous != nullptr ? previous->first + previous->count : 0;
        return seen;
    }
    void writeBand(const RowBand &band, std::unique_ptr<EncodedBand> encoded) override {
        const auto *seen = dynamic_cast<const Seen *>(encoded.get());
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(seen->first, band.first);
        EXPECT_EQ(seen->previousEnd, band.first);
        EXPECT_EQ(band.first, rows);
        const std::size_t bytes = format_.rowBytes();
        std::memcpy(static_cast<std::uint8_t *>(image.data()) +
                        static_cast<std::size_t>(band.first) * bytes,
                    band.rows, bytes * static_cast<unsigned>(band.count));
        rows += band.count;
    }
    void finish(const PictureMetadata &) override { finished = true; }

    Image image;
    int rows = 0;
    bool finished = false;
};

Image Noise(int width, int height, int channels, int bitDepth) {
    return MakeImage(width, height, channels, bitDepth, [&](int x, int y, int c) {
        std::uint32_t h = static_cast<std::uint32_t>(x) * 2654435761U ^
                          static_cast<std::uint32_t>(y) * 40503U ^
                          static_cast<std::uint32_t>(c) * 977U;
        h ^= h >> 13;
        h *= 0x5bd1e995U;
        h ^= h >> 15;
        const bool alpha = (channels == 2 || channels == 4) && c == channels - 1;
        const unsigned max = bitDepth == 16 ? 65535U : 255U;
        return alpha && x % 5 == 0 ? 0U : h % (max + 1);
    });
}

TEST(ResizeStream, MatchesTheWholePictureResizeInEveryCut) {
    const PluginLibrary library(PluginPath());
    const Catalogue catalogue = library.catalogue();
    const struct {
        const char *kernel;
        int channels, bitDepth, srcWidth, srcHeight, width, height;
        bool linear;
    } cases[] = {
        {"Lanczos", 3, 8, 37, 41, 17, 19, false}, {"Lanczos:5", 4, 8, 23, 30, 50, 71, true},
        {"Bilinear", 1, 16, 31, 9, 8, 40, true},  {"Gaussian:3", 2, 16, 12, 50, 12, 7, false},
        {"Spline36", 3, 16, 19, 1, 40, 3, false}, {"Bicubic", 4, 8, 9, 33, 9, 1, false},
    };
    const PipelineBands cuts[] = {{0, 0}, {1, 1}, {3, 2}, {64, 7}, {2, 100}};
    for (const auto &c : cases) {
        const ResamplingKernel kernel(catalogue, ParseKernelChoice(c.kernel));
        const Image source = Noise(c.srcWidth, c.srcHeight, c.channels, c.bitDepth);
        ResampleOptions options;
        options.linear = c.linear;
        const Image whole = Resize(source, c.width, c.height, kernel, options);
        for (const PipelineBands &cut : cuts) {
            for (const unsigned threads : {1U, 2U, 5U}) {
                SCOPED_TRACE(std::string(c.kernel) + " " + std::to_string(c.channels) + "x" +
                             std::to_string(c.bitDepth) + " bands " +
                             std::to_string(cut.sourceRows) + "/" + std::to_string(cut.outputRows) +
                             " threads " + std::to_string(threads));
                options.threads = threads;
                MemoryReader reader(source);
                MemoryWriter writer({c.width, c.height, c.channels, c.bitDepth});
                ResizeStream(reader, writer, kernel, options, cut);
                EXPECT_TRUE(writer.finished);
                EXPECT_EQ(writer.rows, c.height);
                ASSERT_EQ(writer.image.samples<std::uint8_t>(), whole.samples<std::uint8_t>());
                ASSERT_EQ(writer.image.samples<std::uint16_t>(), whole.samples<std::uint16_t>());
            }
        }
    }
}

TEST(ResizeStream, StopsWithTheReadersError) {
    const PluginLibrary library(PluginPath());
    const Catalogue catalogue = library.catalogue();
    const ResamplingKernel kernel(catalogue, ParseKernelChoice("Lanczos"));
    const Image source = Noise(40, 60, 3, 8);
    for (const unsigned threads : {1U, 4U}) {
        for (const int failAfter : {0, 7, 59}) {
            ResampleOptions options;
            options.threads = threads;
            MemoryReader reader(source, failAfter);
            MemoryWriter writer({20, 30, 3, 8});
            try {
                ResizeStream(reader, writer, kernel, options, {4, 3});
                ADD_FAILURE() << "a reader that fails after " << failAfter << " rows";
            } catch (const Error &error) {
                EXPECT_STREQ(error.what(), "the data ends early");
            }
            EXPECT_FALSE(writer.finished);
        }
    }
}

} // namespace
} // namespace wfhost::test
