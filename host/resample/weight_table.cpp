/*
 * Turns a kernel and a pair of line lengths into normalised weights for every output pixel. The
 * sizes and the memory cap are checked before the table is allocated. Then each output goes
 * through the same steps in order: sample the kernel around its centre, check the sum, divide by
 * it while folding taps past the edges inwards, and store the trimmed row. The scratch taps and
 * folded weights are shared by all outputs and refilled for each. The float copy is made last,
 * from the finished doubles.
 */
#include "weight_table.h"

#include <algorithm>
#include <cmath>

#include "error.h"
#include "memory_cap.h"
#include "number_format.h"

namespace wfhost {
namespace {

// Source pixels per output pixel when shrinking, such as 4 for 100 to 25; enlarging leaves the
// kernel at its own width.
double Stretch(int srcSize, int dstSize) {
    return dstSize < srcSize ? static_cast<double>(srcSize) / static_cast<double>(dstSize) : 1.0;
}

// Most taps one output can have: the stretched support, or the whole source
// line once edge taps are folded into the edge pixels.
int MaxTaps(const ResamplingKernel &kernel, int srcSize, int dstSize) {
    const double support = static_cast<double>(kernel.radius()) * Stretch(srcSize, dstSize);
    // A closed interval of length 2 * support holds at most this many integers: radius 3 at
    // stretch 4 gives support 12 and 25 taps. The minimum is taken in double, so a huge support
    // cannot overflow the int.
    const double taps = std::floor(2.0 * support) + 1.0;
    return static_cast<int>(std::min(taps, static_cast<double>(srcSize)));
}

// Both copies of the weights, then first, count and rawSum.
std::uint64_t TableBytes(int dstSize, int stride) {
    const auto dst = static_cast<std::uint64_t>(dstSize);
    return dst * static_cast<std::uint64_t>(stride) * (sizeof(double) + sizeof(float)) +
           dst * (2 * sizeof(int) + sizeof(double));
}

WeightTable EmptyTable(const ResamplingKernel &kernel, int srcSize, int dstSize) {
    WeightTable table;
    table.srcSize = srcSize;
    table.dstSize = dstSize;
    table.stride = MaxTaps(kernel, srcSize, dstSize);
    const auto outputs = static_cast<std::size_t>(dstSize);
    table.first.assign(outputs, 0);
    table.count.assign(outputs, 0);
    // The zeros are also the padding of rows shorter than the stride, since StoreRow writes only
    // the taps it keeps.
    table.weights.assign(outputs * static_cast<unsigned>(table.stride), 0.0);
    table.rawSum.assign(outputs, 0.0);
    return table;
}

// The normalised weights of `taps` on the source pixels they read: a tap
// past either edge reads the edge pixel, so its weight is added to that
// pixel's. `folded` starts at source index `firstIndex`.
void FoldEdges(const Taps &taps, int srcSize, std::vector<double> &folded, long long &firstIndex) {
    const long long last = srcSize - 1;
    const auto count = static_cast<long long>(taps.values.size());
    // With 5 source pixels and taps at -2 to 2, the range becomes 0 to 2, and the taps at -2, -1
    // and 0 all add to folded[0].
    firstIndex = std::clamp(taps.first, 0LL, last);
    const long long lastIndex = std::clamp(taps.first + count - 1, 0LL, last);
    folded.assign(static_cast<std::size_t>(lastIndex - firstIndex + 1), 0.0);
    for (long long k = 0; k < count; ++k) {
        const long long index = std::clamp(taps.first + k, 0LL, last);
        folded[static_cast<std::size_t>(index - firstIndex)] +=
            taps.values[static_cast<std::size_t>(k)] / taps.sum;
    }
}

// Stores output `out`'s weights without the zero taps at either end (one
// tap always stays).
void StoreRow(WeightTable &table, int out, const std::vector<double> &folded, long long firstIndex,
              double rawSum) {
    std::size_t begin = 0;
    std::size_t end = folded.size();
    // Only the ends are trimmed, as a row is one unbroken run of source pixels. A radius 1 kernel
    // centred exactly on pixel 3 samples 2, 3 and 4 with zeros at both ends, which leaves first 3
    // and count 1.
    while (begin + 1 < end && folded[begin] == 0.0) {
        ++begin;
    }
    while (end > begin + 1 && folded[end - 1] == 0.0) {
        --end;
    }
    // A longer row would spill into the next output's weights, or past the end of the vector for
    // the last output.
    if (end - begin > static_cast<std::size_t>(table.stride)) {
        throw InternalError("a weight table row has more taps than its stride");
    }
    const auto slot = static_cast<std::size_t>(out);
    table.first[slot] = static_cast<int>(firstIndex + static_cast<long long>(begin));
    table.count[slot] = static_cast<int>(end - begin);
    table.rawSum[slot] = rawSum;
    std::copy(folded.begin() + static_cast<std::ptrdiff_t>(begin),
              folded.begin() + static_cast<std::ptrdiff_t>(end),
              table.weights.begin() +
                  static_cast<std::ptrdiff_t>(slot * static_cast<unsigned>(table.stride)));
}

} // namespace

void SampleTaps(const OwnedState &kernel, int radius, double centre, double stretch, Taps &taps) {
    const double support = radius * stretch;
    const auto lo = static_cast<long long>(std::ceil(centre - support));
    const auto hi = static_cast<long long>(std::floor(centre + support));
    taps.first = lo;
    taps.values.clear();
    taps.sum = 0.0;
    for (long long tap = lo; tap <= hi; ++tap) {
        const double distance = (static_cast<double>(tap) - centre) / stretch;
        // The kernel is not called at or beyond its radius, but the tap still takes a place, so
        // values[k] stays at position first + k.
        const double value = std::fabs(distance) < radius ? kernel(distance) : 0.0;
        taps.values.push_back(value);
        taps.sum += value;
    }
}

bool SafeTapSum(double sum) {
    // Infinity would pass the comparison alone; negative sums fail it.
    return std::isfinite(sum) && sum >= kMinSafeTapSum;
}

int WeightTableStride(const ResamplingKernel &kernel, int srcSize, int dstSize) {
    return MaxTaps(kernel, srcSize, dstSize);
}

std::uint64_t WeightTableBytes(const ResamplingKernel &kernel, int srcSize, int dstSize) {
    return TableBytes(dstSize, MaxTaps(kernel, srcSize, dstSize));
}

std::uint64_t WeightTableBytes(const WeightTable &table) {
    return TableBytes(table.dstSize, table.stride);
}

WeightTable BuildWeightTable(const ResamplingKernel &kernel, int srcSize, int dstSize,
                             std::uint64_t memoryCap) {
    // Must come first, as the stretch divides by dstSize and the byte count casts both sizes to
    // unsigned.
    if (srcSize < 1 || dstSize < 1) {
        throw Error("cannot resample a line of " + std::to_string(srcSize) + " pixels to " +
                    std::to_string(dstSize));
    }
    CheckMemoryCap("the weight table for " + std::to_string(srcSize) + " -> " +
                       std::to_string(dstSize) + " pixels",
                   WeightTableBytes(kernel, srcSize, dstSize), memoryCap);
    WeightTable table = EmptyTable(kernel, srcSize, dstSize);
    const double stretch = Stretch(srcSize, dstSize);
    Taps taps;
    std::vector<double> folded;
    long long firstIndex = 0;
    for (int out = 0; out < dstSize; ++out) {
        // Going from 100 to 25, output 0 is centred on 1.5; with radius 3 its taps run from -10 to
        // 13, and folding leaves source pixels 0 to 13. Adding 0.5 first makes the product a
        // double, so it cannot overflow an int.
        const double centre = ((out + 0.5) * srcSize) / dstSize - 0.5;
        SampleTaps(kernel.state(), kernel.radius(), centre, stretch, taps);
        // Has to precede FoldEdges, which divides every tap by this sum.
        if (!SafeTapSum(taps.sum)) {
            throw Error("kernel " + kernel.label() + " gives a raw tap sum of " +
                        FormatShort(taps.sum) + " at output pixel " + std::to_string(out) + " of " +
                        std::to_string(dstSize) + " (from " + std::to_string(srcSize) +
                        "): its weights cannot be normalised");
        }
        FoldEdges(taps, srcSize, folded, firstIndex);
        StoreRow(table, out, folded, firstIndex, taps.sum);
    }
    // Same layout and stride as the doubles, so both row accessors use one offset.
    table.weights32.assign(table.weights.begin(), table.weights.end());
    return table;
}

} // namespace wfhost
