// The stages of wfhost resize, each timed alone: building the two weight
// tables, the horizontal pass and the vertical pass. Every rate is in
// megapixels of the finished picture per second ("MP/s"), so that the
// reciprocals of a resize's three rates add up to its time per megapixel.
// A synthetic 8-bit picture, one thread, each kernel at its default. Then
// PNG encoding of one band of output rows (row filters and deflate), the
// work that each thread of a resize does per band, at several levels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "png_bands.h"
#include "png_stream.h"
#include "resample.h"
#include "resampling_kernel.h"
#include "support/plugin_under_test.h"
#include "weight_table.h"

namespace {

constexpr int kSourceWidth = 1920;
constexpr int kSourceHeight = 1080;

// Deterministic noise, so that no pass meets a run of equal samples.
wfhost::Image SourcePicture(int channels) {
    wfhost::Image image;
    image.width = kSourceWidth;
    image.height = kSourceHeight;
    image.channels = channels;
    image.allocate();
    std::uint32_t seed = 12345;
    for (std::uint8_t &sample : image.samples<std::uint8_t>()) {
        seed = seed * 1664525u + 1013904223u;
        sample = static_cast<std::uint8_t>(seed >> 24);
    }
    return image;
}

struct Resize {
    const char *kernel;
    int channels;
    double scale;
};

// Cases: the default kernel and the cheapest one, reducing and enlarging,
// RGB and RGBA (premultiplied on the way through).
constexpr Resize kResizes[] = {
    {"Lanczos", 3, 0.5},  {"Lanczos", 3, 2.0},  {"Lanczos", 4, 0.5},
    {"Bilinear", 3, 0.5}, {"Bilinear", 3, 2.0}, {"Spline36", 3, 0.5},
};

struct Setup {
    explicit Setup(const Resize &resize)
        : catalogue(wftest::Plugin().catalogue()),
          kernel(catalogue, wfhost::KernelChoice{resize.kernel, {}}),
          src(SourcePicture(resize.channels)), width(static_cast<int>(kSourceWidth * resize.scale)),
          height(static_cast<int>(kSourceHeight * resize.scale)) {
        options.threads = 1;
    }

    wfhost::Catalogue catalogue;
    wfhost::ResamplingKernel kernel;
    wfhost::Image src;
    int width;
    int height;
    wfhost::ResampleOptions options;

    wfhost::WeightTable columns() const {
        return wfhost::BuildWeightTable(kernel, src.width, width, options.memoryCap);
    }
    wfhost::WeightTable rows() const {
        return wfhost::BuildWeightTable(kernel, src.height, height, options.memoryCap);
    }
};

void CountOutput(benchmark::State &state, const Setup &setup) {
    const double megapixels = setup.width * static_cast<double>(setup.height) / 1e6;
    state.counters["MP/s"] = benchmark::Counter(
        megapixels * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void WeightTables(benchmark::State &state, const Resize &resize) {
    const Setup setup(resize);
    for (auto _ : state) {
        wfhost::WeightTable columns = setup.columns();
        wfhost::WeightTable rows = setup.rows();
        benchmark::DoNotOptimize(columns.weights32.data());
        benchmark::DoNotOptimize(rows.weights32.data());
    }
    CountOutput(state, setup);
}

void HorizontalPass(benchmark::State &state, const Resize &resize) {
    const Setup setup(resize);
    const wfhost::WeightTable columns = setup.columns();
    for (auto _ : state) {
        wfhost::WorkingImage mid = wfhost::HorizontalPass(setup.src, columns, setup.options);
        benchmark::DoNotOptimize(mid.samples.get());
    }
    CountOutput(state, setup);
}

void VerticalPass(benchmark::State &state, const Resize &resize) {
    const Setup setup(resize);
    const wfhost::WorkingImage mid =
        wfhost::HorizontalPass(setup.src, setup.columns(), setup.options);
    const wfhost::WeightTable rows = setup.rows();
    for (auto _ : state) {
        wfhost::Image dst = wfhost::VerticalPass(mid, rows, setup.src.bitDepth, setup.options);
        benchmark::DoNotOptimize(dst.data());
    }
    CountOutput(state, setup);
}

// A band of a photograph-like 1920-pixel-wide RGB picture, about as large
// as a resize makes them: smooth gradients under a little grain, so that
// the row filters and deflate have something to find.
wfhost::Image Band(int rows) {
    wfhost::Image image;
    image.width = kSourceWidth;
    image.height = rows;
    image.channels = 3;
    image.allocate();
    std::uint32_t seed = 12345;
    std::size_t at = 0;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < kSourceWidth; ++x) {
            for (int c = 0; c < 3; ++c) {
                seed = seed * 1664525u + 1013904223u;
                const int grain = static_cast<int>(seed >> 29) - 4;
                const int level = (x / 8 + y * 2 + c * 60) % 200 + 28 + grain;
                image.samples<std::uint8_t>()[at++] = static_cast<std::uint8_t>(level);
            }
        }
    }
    return image;
}

void EncodePngBand(benchmark::State &state, int level) {
    // Two bands, the second encoded as a resize encodes it: primed with the
    // first, which is encoded again for its filtered tail.
    constexpr int kRows = 44;
    const wfhost::Image image = Band(2 * kRows);
    const wfhost::PictureFormat format = wfhost::FormatOf(image);
    const auto *samples = static_cast<const std::uint8_t *>(image.data());
    const wfhost::RowBand first{0, kRows, samples};
    const wfhost::RowBand second{kRows, kRows, samples + format.rowBytes() * kRows};
    std::size_t bytes = 0;
    for (auto _ : state) {
        const wfhost::DeflatedBand band = wfhost::DeflatePngBand(format, level, second, &first);
        bytes = band.data.size();
        benchmark::DoNotOptimize(band.data.data());
    }
    const double megabytes = static_cast<double>(format.rowBytes()) * kRows / 1e6;
    state.counters["MB/s"] = benchmark::Counter(megabytes * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
    state.counters["ratio"] =
        static_cast<double>(bytes) / static_cast<double>(format.rowBytes() * kRows);
}

// Registered before main, as the BENCHMARK macro would.
const bool registered = [] {
    for (const int level : {1, wfhost::kDefaultPngCompression, 6, 9}) {
        benchmark::RegisterBenchmark(("EncodePngBand/level" + std::to_string(level)).c_str(),
                                     EncodePngBand, level)
            ->Unit(benchmark::kMillisecond);
    }
    for (const Resize &resize : kResizes) {
        const std::string name = std::string(resize.kernel) + "/" +
                                 (resize.channels == 4 ? "RGBA" : "RGB") + "/x" +
                                 (resize.scale < 1.0 ? "0.5" : "2");
        benchmark::RegisterBenchmark(("WeightTables/" + name).c_str(), WeightTables, resize)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("HorizontalPass/" + name).c_str(), HorizontalPass, resize)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("VerticalPass/" + name).c_str(), VerticalPass, resize)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
