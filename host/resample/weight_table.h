// Per-output weight tables for one axis of a resize: for every output pixel
// the first source index it reads and its normalised taps. The kernel is
// evaluated here and nowhere else, once per tap, so the passes never call
// into the plug-in.
#ifndef WFHOST_WEIGHT_TABLE_H
#define WFHOST_WEIGHT_TABLE_H

#include <cstdint>
#include <vector>

#include "owned_state.h"
#include "resampling_kernel.h"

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
};

// The taps of one output pixel centred at source position `centre`, for a
// kernel stretched by `stretch` (1 when enlarging): every integer position t
// with |t - centre| <= radius * stretch, in order, valued at the distance
// (t - centre) / stretch, and 0 where that distance is at or beyond the
// radius. Positions may lie past either edge of the source line.
struct Taps {
    long long first = 0;        // position of values[0]
    std::vector<double> values; // the raw kernel values
    double sum = 0.0;           // their sum in tap order: what normalising divides by
};

// Fills `taps` (reusing its storage). Both the weight tables and the plug-in
// check take their raw tap sums from here.
void SampleTaps(const OwnedState &kernel, int radius, double centre, double stretch, Taps &taps);

// Whether a raw tap sum can be divided by: finite and at least kMinSafeTapSum.
bool SafeTapSum(double sum);

// Output pixel i is centred on source position (i + 0.5) * src / dst - 0.5.
// When shrinking, distances and radius are stretched by src / dst so the
// kernel filters instead of aliasing. Taps past either edge read the edge
// pixel, so their weight is added to it; zero taps at both ends are trimmed.
// Throws Error when a raw sum is not finite or below kMinSafeTapSum, or when
// the table would exceed `memoryCap` bytes.
WeightTable BuildWeightTable(const ResamplingKernel &kernel, int srcSize, int dstSize,
                             std::uint64_t memoryCap);

// The stride of the table BuildWeightTable makes, for memory planning.
int WeightTableStride(const ResamplingKernel &kernel, int srcSize, int dstSize);
// Upper bound on the bytes BuildWeightTable allocates, for memory planning.
std::uint64_t WeightTableBytes(const ResamplingKernel &kernel, int srcSize, int dstSize);
// The bytes a built table holds: the same figure.
std::uint64_t WeightTableBytes(const WeightTable &table);

} // namespace wfhost

#endif
