// The separable resampler: a horizontal pass from the source samples into a
// float working picture, then a vertical pass from that into the output
// samples. Colour is premultiplied by alpha while filtering, optionally in
// linear light; results are rounded to nearest and clamped.
#ifndef WFHOST_RESAMPLE_H
#define WFHOST_RESAMPLE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "image.h"
#include "kernel.h"
#include "memory_cap.h"
#include "weights.h"

namespace wfhost {

struct ResampleOptions {
    // Decode sRGB to linear light before filtering and encode after.
    bool linear = false;
    unsigned threads = 0; // 0: one per available core
    std::uint64_t memoryCap = kDefaultMemoryCap;
};

// Premultiplied samples scaled to 0..1 (linear light when asked),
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

// Filters every source row with `table` (srcSize = src.width).
WorkingImage HorizontalPass(const Image &src, const WeightTable &table,
                            const ResampleOptions &options);

// Filters every column of `mid` with `table` (srcSize = mid.height) and
// converts to samples of `format`'s channels, depth and alpha convention.
Image VerticalPass(const WorkingImage &mid, const WeightTable &table, const Image &format,
                   const ResampleOptions &options);

// Bytes a resize to width x height holds at its peak, source included.
std::uint64_t ResizeBytes(const Image &src, int width, int height, const Kernel &kernel,
                          const ResampleOptions &options);

// Throws Error when the peak would exceed options.memoryCap or a weight
// table cannot be built.
Image Resize(const Image &src, int width, int height, const Kernel &kernel,
             const ResampleOptions &options);

// sRGB transfer functions on 0..1.
double SrgbToLinear(double encoded);
double LinearToSrgb(double linear);

} // namespace wfhost

#endif
