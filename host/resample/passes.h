// The inner loops of the two passes, as one set of functions per
// instruction set (simd_path.h). resample.cpp chooses a set and calls it;
// passes_scalar.cpp, passes_sse2.cpp and passes_avx2.cpp each build one
// from the loops in pass_loops.h.
#ifndef WFHOST_PASSES_H
#define WFHOST_PASSES_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "colour.h"
#include "simd_path.h"
#include "weight_table.h"

namespace wfhost {

// Colour samples of one depth to working values (linear light through
// `curve` when given).
struct SampleDecoder {
    SampleDecoder(int bitDepth, const TransferCurve *curve);

    bool linear = false;
    float maxValue = 255.0F;
    float scale = 1.0F / 255.0F; // alpha codes to 0..1: code * scale
    // Colour codes to working values: code / max, or that decoded to
    // linear light, rounded to float from double.
    std::vector<float> toWorking;
};

// Working values back to samples of one depth.
struct SampleEncoder {
    SampleEncoder(int bitDepth, const TransferCurve *curve);

    bool linear = false;
    float maxValue = 255.0F;
    // For linear light: the value halfway between codes k and k + 1.
    std::vector<float> thresholds;

    // Working colour value (straight, 0..1 nominal) -> nearest code.
    unsigned quantise(float value) const {
        if (linear) {
            return static_cast<unsigned>(
                std::upper_bound(thresholds.begin(), thresholds.end(), value) - thresholds.begin());
        }
        return static_cast<unsigned>(std::clamp(value, 0.0F, 1.0F) * maxValue + 0.5F);
    }
};

// The horizontal pass for one sample type and channel count. It decodes
// `rowsAtOnce` source rows side by side into a line of `pixelFloats` floats
// a pixel (each row's channels, padded to four for RGB where the path works
// four at a time), so that one register holds the same pixel of several
// rows and one multiply-add serves them all.
struct HorizontalFilter {
    int rowsAtOnce = 1;
    int pixelFloats = 1;
    // Filters `count` (1 to rowsAtOnce) source rows into working rows.
    // `line` holds LineWindow(...) * pixelFloats floats.
    void (*filter)(const std::uint8_t *const *rows, int count, const WeightTable &table,
                   const SampleDecoder &decoder, float *const *out, float *line) = nullptr;
};

// Source pixels the horizontal pass decodes at a time, for pixels of
// `pixelFloats` floats in the line: about 16 KiB of them.
constexpr int LinePiece(int pixelFloats) {
    return std::max(16, 4096 / pixelFloats);
}

// Source pixels the decoded line holds at once: a few pieces and table
// rows, so that it stays in the nearest caches however wide the picture.
inline int LineWindow(int srcSize, int stride, int pixelFloats) {
    return std::min(srcSize, 4 * (LinePiece(pixelFloats) + stride));
}

// The vertical pass for one sample type and channel count: output rows
// [begin, end) of `width` pixels into `out`, one after another, from the
// working rows `window` (window[0] is row windowFirst); `sum` holds one
// working row.
using VerticalFilter = void (*)(int begin, int end, int width, const WeightTable &table,
                                const float *const *window, int windowFirst, std::uint8_t *out,
                                float *sum, const SampleEncoder &encoder);

// Indexed by [bitDepth == 16][channels - 1].
struct PassSet {
    std::array<std::array<HorizontalFilter, 4>, 2> horizontal;
    std::array<std::array<VerticalFilter, 4>, 2> vertical;
};

const PassSet &ScalarPasses();
#if WFHOST_SIMD_X86
const PassSet &Sse2Passes();
const PassSet &Avx2Passes();
#endif

// The set for `path`, which must be one of AvailableSimdPaths().
const PassSet &PassesFor(SimdPath path);

} // namespace wfhost

#endif
