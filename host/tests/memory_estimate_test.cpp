// The memory estimate of a streaming resize, held to the heap it really
// takes: a counting malloc follows every block allocated while the resize
// runs (the pipeline's bands and working rows, the weight tables, each
// thread's scratch, the PNG and TIFF encoders' rows, deflate state and
// output, the JPEG encoder's coefficients), and
// the estimate that the cap is checked against must cover the peak without
// much to spare.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "jpeg_io.h"
#include "options.h"
#include "png_stream.h"
#include "resize_pipeline.h"
#include "resize_plan.h"
#include "support/counting_malloc.h"
#include "tiff_io.h"
#include "wfhost_test_support.h"

namespace wfhost::test {
namespace {

using FileHandle = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

std::unique_ptr<PictureWriter> DiscardingWriter(FileFormat to, std::FILE *file,
                                                const PictureFormat &format) {
    switch (to) {
    case FileFormat::Jpeg:
        return std::make_unique<JpegWriter>(file, format, PictureMetadata{}, kDefaultJpegQuality,
                                            "");
    case FileFormat::Tiff:
        return std::make_unique<TiffWriter>(file, format, PictureMetadata{}, TiffSettings{}, "");
    default:
        return std::make_unique<PngWriter>(file, format, PictureMetadata{}, kDefaultPngCompression,
                                           "");
    }
}

// On one thread, where a run is the same every time, the estimate may be
// this much above the peak at most: it counts an encoded band for every
// output slot, and the small blocks generously.
constexpr double kSpareOnOneThread = 0.15;

TEST(MemoryEstimate, CoversThePeakOfAResizeWithLittleToSpare) {
    const PluginLibrary library(PluginPath());
    const Catalogue catalogue = library.catalogue();
    const struct {
        const char *what;
        int srcWidth, srcHeight, channels, bitDepth, width, height;
        const char *kernel;
        bool linear;
        FileFormat to;
    } cases[] = {
        {"thumbnail", 2400, 1600, 3, 8, 400, 267, "Lanczos", false, FileFormat::Png},
        {"half size", 1200, 900, 3, 8, 600, 450, "Lanczos", false, FileFormat::Png},
        {"enlargement, 16-bit RGBA in linear light", 300, 200, 4, 16, 900, 600, "Lanczos", true,
         FileFormat::Png},
        {"wide and short", 6000, 40, 1, 8, 1500, 10, "Gaussian:3", false, FileFormat::Png},
        {"tall and narrow", 30, 5000, 2, 8, 15, 2500, "Bicubic", false, FileFormat::Png},
        {"to JPEG", 1500, 1000, 3, 8, 750, 500, "Lanczos", false, FileFormat::Jpeg},
        // libjpeg holds the coefficients of the whole result to the end.
        {"enlargement to JPEG, gray", 200, 150, 1, 8, 1800, 1350, "Bicubic", false,
         FileFormat::Jpeg},
        {"to TIFF", 1500, 1000, 3, 8, 750, 500, "Lanczos", false, FileFormat::Tiff},
        {"to TIFF, 16-bit RGBA", 1200, 900, 4, 16, 1000, 750, "Lanczos", false, FileFormat::Tiff},
    };
    FileHandle sink(std::fopen("/dev/null", "wb"), &std::fclose);
    ASSERT_NE(sink, nullptr);
    for (const auto &c : cases) {
        const ResamplingKernel kernel(catalogue, ParseKernelChoice(c.kernel));
        const Image source =
            MakeImage(c.srcWidth, c.srcHeight, c.channels, c.bitDepth, [&](int x, int y, int ch) {
                return static_cast<unsigned>(x * 7 + y * 13 + ch * 29) %
                       (c.bitDepth == 16 ? 65536U : 256U);
            });
        const PictureFormat result{c.width, c.height, c.channels, c.bitDepth};
        for (const unsigned threads : {1U, 4U}) {
            SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(threads) + " threads");
            ResampleOptions options;
            options.linear = c.linear;
            options.threads = threads;
            MemoryReader reader(source);
            const std::unique_ptr<PictureWriter> writer =
                DiscardingWriter(c.to, sink.get(), result);
            const WeightTable columns =
                BuildWeightTable(kernel, c.srcWidth, c.width, options.memoryCap);
            const WeightTable rows =
                BuildWeightTable(kernel, c.srcHeight, c.height, options.memoryCap);
            const ResizePlan plan =
                PlanResize(reader.format(), *writer, columns, rows, c.linear, threads);
            const stress::HeapCalls heap =
                stress::CountHeapCalls([&] { ResizeStream(reader, *writer, kernel, options); });
            const auto peak = static_cast<double>(heap.peakBytes);
            const auto estimate = static_cast<double>(plan.bytes);
            EXPECT_LE(peak, estimate) << "the estimate is short of what the resize took";
            // With several threads the peak depends on how many of them
            // happened to be filtering or encoding at once.
            if (threads == 1) {
                EXPECT_GE(peak, estimate * (1.0 - kSpareOnOneThread))
                    << "peak " << heap.peakBytes << " against an estimate of " << plan.bytes;
            }
        }
    }
}

} // namespace
} // namespace wfhost::test
