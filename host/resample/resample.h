// The separable resampler: a horizontal pass from the source samples into a
// float working picture, then a vertical pass from that into the output
// samples. Colour is premultiplied by alpha while filtering, optionally in
// linear light; results are rounded to nearest and clamped.
#ifndef WFHOST_RESAMPLE_H
#define WFHOST_RESAMPLE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "colour.h"
#include "image.h"
#include "memory_cap.h"
#include "picture_stream.h"
#include "resampling_kernel.h"
#include "simd_path.h"
#include "weight_table.h"

namespace wfhost {

// The most source rows HorizontalResampler::filterRows filters at once on
// any path: bands of a multiple of this many rows go fastest on all.
inline constexpr int kSourceRowsAtOnce = 8;

struct ResampleOptions {
    // Decode to linear light before filtering and encode after: the sRGB
    // curve for whole pictures (Resize), the picture's own curve for a
    // stream (ResizeStream).
    bool linear = false;
    unsigned threads = 0; // 0: one per available core
    std::uint64_t memoryCap = kDefaultMemoryCap;
    // The instruction set of the passes; none: ChosenSimdPath().
    std::optional<SimdPath> simdPath;
};

// Colour premultiplied by alpha, scaled to 0..1 (linear light when asked),
// interleaved like the source.
struct WorkingImage {
    int width = 0;
    int height = 0;
    int channels = 0;
    // Left uninitialised on allocation: the pass writing it fills every
    // sample, and the threads doing so take the page faults in parallel.
    std::unique_ptr<float[]> samples;

    std::size_t sampleCount() const {
        return static_cast<std::size_t>(width) * static_cast<unsigned>(height) *
               static_cast<unsigned>(channels);
    }
};

// The horizontal pass one row at a time: source samples (channels and
// depth of the source, as rowBytes of a PictureFormat) to one working row of
// table.dstSize pixels, through `linear` to linear light when given. Built
// once; any number of threads may use it at once, each with its own scratch
// line. The passes run on `path`, or on ChosenSimdPath() when none is given
// (which throws Error for a bad WFHOST_SIMD_PATH).
class HorizontalResampler {
public:
    HorizontalResampler(int channels, int bitDepth, const WeightTable &columns,
                        const TransferCurve *linear, std::optional<SimdPath> path = std::nullopt);
    ~HorizontalResampler();
    HorizontalResampler(const HorizontalResampler &) = delete;
    HorizontalResampler &operator=(const HorizontalResampler &) = delete;

    std::vector<float> makeScratch() const;
    // How many source rows filterRows does at once: bands of a multiple of
    // this many rows go fastest.
    int rowsAtOnce() const;
    // `count` source rows, rowBytes apart from `rows` on, into
    // workingRows[0..count): several rows at a time where the path can.
    void filterRows(const std::uint8_t *rows, std::size_t rowBytes, int count,
                    float *const *workingRows, std::vector<float> &scratch) const;
    void filterRow(const std::uint8_t *sourceRow, float *workingRow,
                   std::vector<float> &scratch) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The vertical pass a band of output rows at a time: the working rows that
// the band reads to output samples of the given channels and depth, encoded
// back through `linear` when given.
class VerticalResampler {
public:
    VerticalResampler(int channels, int bitDepth, const WeightTable &rows,
                      const TransferCurve *linear, int width,
                      std::optional<SimdPath> path = std::nullopt);
    ~VerticalResampler();
    VerticalResampler(const VerticalResampler &) = delete;
    VerticalResampler &operator=(const VerticalResampler &) = delete;

    // The first and last working row that output rows [begin, end) read.
    int firstInput(int begin, int end) const;
    int lastInput(int begin, int end) const;

    std::vector<float> makeScratch() const;
    // Output rows [begin, end) into `out`, one after another. Working row r
    // (width x channels floats) is window[r - firstInput(begin, end)].
    void filterRows(int begin, int end, const float *const *window, std::uint8_t *out,
                    std::vector<float> &scratch) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Filters every source row with `table` (srcSize = src.width).
WorkingImage HorizontalPass(const Image &src, const WeightTable &table,
                            const ResampleOptions &options);

// Filters every column of `mid` with `table` (srcSize = mid.height) into
// samples of the depth `bitDepth`.
Image VerticalPass(const WorkingImage &mid, const WeightTable &table, int bitDepth,
                   const ResampleOptions &options);

// What the two passes hold beside the samples they read and write, for
// every estimate of a resize's memory: the weight tables (`weightTables`
// bytes), the tables from sample codes to working values and back, and for
// each of `threads` threads a decoded source line (for a horizontal table
// of `columnStride` taps a row) and a row of sums.
std::uint64_t PassBytes(const PictureFormat &source, int width, int columnStride,
                        std::uint64_t weightTables, bool linear, unsigned threads);

// Bytes a resize to width x height holds at its peak, source included.
std::uint64_t ResizeBytes(const Image &src, int width, int height, const ResamplingKernel &kernel,
                          const ResampleOptions &options);

// Throws Error when the peak would exceed options.memoryCap or a weight
// table cannot be built.
Image Resize(const Image &src, int width, int height, const ResamplingKernel &kernel,
             const ResampleOptions &options);

} // namespace wfhost

#endif
