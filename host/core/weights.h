// Per-output weight tables for one axis of a resize: for every output pixel
// the first source index it reads and its normalised taps. The kernel is
// evaluated here and nowhere else, once per tap, so the passes never call
// into the plug-in.
#ifndef WFHOST_WEIGHTS_H
#define WFHOST_WEIGHTS_H

#include <cstdint>
#include <vector>

#include "kernel.h"

namespace wfhost {

// Raw tap sums below this are refused rather than divided by: every weight
// divided by the sum then stays a quotient of normal doubles. sqrt(DBL_MIN).
inline constexpr double kMinSafeTapSum = 1.4916681462400413e-154;

struct WeightTable {
    int srcSize = 0;
    int dstSize = 0;
    // Taps per output slot; rows shorter than this are padded with zeros.
    int stride = 0;
    std::vector<int> first;       // first source index of each output
    std::vector<int> count;       // taps actually used by each output
    std::vector<double> weights;  // normalised, dstSize x stride
    std::vector<float> weights32; // the same, as the passes use them
    std::vector<double> rawSum;   // sum of the kernel values before normalising

    const float *row32(int output) const {
        return weights32.data() + static_cast<std::size_t>(output) * static_cast<unsigned>(stride);
    }
    const double *row(int output) const {
        return weights.data() + static_cast<std::size_t>(output) * static_cast<unsigned>(stride);
    }
    std::uint64_t byteSize() const;
};

// Output pixel i is centred on source position (i + 0.5) * src / dst - 0.5.
// When shrinking, distances and radius are stretched by src / dst so the
// kernel filters instead of aliasing. Taps past either edge read the edge
// pixel, so their weight is added to it; zero taps at both ends are trimmed.
// Throws Error when a raw sum is not finite or below kMinSafeTapSum, or when
// the table would exceed `memoryCap` bytes.
WeightTable BuildWeightTable(const Kernel &kernel, int srcSize, int dstSize,
                             std::uint64_t memoryCap);

// Upper bound on the bytes BuildWeightTable allocates, for memory planning.
std::uint64_t WeightTableBytes(const Kernel &kernel, int srcSize, int dstSize);

} // namespace wfhost

#endif
