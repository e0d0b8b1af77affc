/*
 * Turns a kernel into normalised taps for one axis, one table row per output pixel.
 * BuildWeightTable checks the sizes, then the memory cap, and only then allocates. MaxTaps sets
 * the row length for both the byte estimate and the table, so the cap check holds only while both
 * use it. Each row is sampled, checked, folded onto the source line, trimmed and stored as
 * doubles; the float copy is made last, from the finished rows.
 */
#include "weights.h"

#include <algorithm>
#include <cmath>

#include "error.h"
#include "memory_cap.h"
#include "number_format.h"

namespace wfhost {
namespace {

// The shrink ratio, held at 1 when enlarging: 100 -> 50 gives 2.0, 50 -> 100 gives 1.0.
double Stretch(int srcSize, int dstSize) {
    return dstSize < srcSize ? static_cast<double>(srcSize) / static_cast<double>(dstSize) : 1.0;
}

// Most taps one output can have: the stretched support, or the whole source
// line once edge taps are folded into the edge pixels.
int MaxTaps(const Kernel &kernel, int srcSize, int dstSize) {
    const double support = static_cast<double>(kernel.radius()) * Stretch(srcSize, dstSize);
    // An interval of length 2 * support holds at most floor(2 * support) + 1 integers: radius 3 at
    // 100 -> 50 has support 6, so 13 taps.
    const double taps = std::floor(2.0 * support) + 1.0;
    return static_cast<int>(std::min(taps, static_cast<double>(srcSize)));
}

} // namespace

std::uint64_t WeightTable::byteSize() const {
    return static_cast<std::uint64_t>(weights.size()) * (sizeof(double) + sizeof(float)) +
           static_cast<std::uint64_t>(dstSize) * (2 * sizeof(int) + sizeof(double));
}

// Gives the same sum as byteSize(), but before anything is allocated. Both sizes must be at least
// 1, as Stretch divides by dstSize.
std::uint64_t WeightTableBytes(const Kernel &kernel, int srcSize, int dstSize) {
    const auto dst = static_cast<std::uint64_t>(dstSize);
    return dst * static_cast<std::uint64_t>(MaxTaps(kernel, srcSize, dstSize)) *
               (sizeof(double) + sizeof(float)) +
           dst * (2 * sizeof(int) + sizeof(double));
}

WeightTable BuildWeightTable(const Kernel &kernel, int srcSize, int dstSize,
                             std::uint64_t memoryCap) {
    if (srcSize < 1 || dstSize < 1) {
        throw Error("cannot resample a line of " + std::to_string(srcSize) + " pixels to " +
                    std::to_string(dstSize));
    }
    CheckMemoryCap("the weight table for " + std::to_string(srcSize) + " -> " +
                       std::to_string(dstSize) + " pixels",
                   WeightTableBytes(kernel, srcSize, dstSize), memoryCap);
    WeightTable table;
    table.srcSize = srcSize;
    table.dstSize = dstSize;
    table.stride = MaxTaps(kernel, srcSize, dstSize);
    const auto slots = static_cast<std::size_t>(dstSize) * static_cast<unsigned>(table.stride);
    table.first.assign(static_cast<std::size_t>(dstSize), 0);
    table.count.assign(static_cast<std::size_t>(dstSize), 0);
    table.weights.assign(slots, 0.0);
    table.rawSum.assign(static_cast<std::size_t>(dstSize), 0.0);

    const double src = srcSize;
    const double dst = dstSize;
    const double stretch = Stretch(srcSize, dstSize);
    const double radius = kernel.radius();
    const double support = radius * stretch;
    std::vector<double> values;
    for (int out = 0; out < dstSize; ++out) {
        // For 4 -> 2 pixels and radius 1, output 0 has centre 0.5 and support 2, so its taps run
        // from -1 to 2 at distances -0.75, -0.25, 0.25 and 0.75.
        const double centre = ((out + 0.5) * src) / dst - 0.5;
        const auto lo = static_cast<long long>(std::ceil(centre - support));
        const auto hi = static_cast<long long>(std::floor(centre + support));
        values.clear();
        double sum = 0.0;
        for (long long tap = lo; tap <= hi; ++tap) {
            const double distance = (static_cast<double>(tap) - centre) / stretch;
            // A tap exactly at the radius counts as zero without a call to the kernel; the
            // trimming below drops it if it ends up at either end.
            const double value = std::fabs(distance) < radius ? kernel(distance) : 0.0;
            values.push_back(value);
            sum += value;
        }
        // A row without taps sums to 0 and is refused here too, so the folding below has at least
        // one tap to work on.
        if (!std::isfinite(sum) || !(sum >= kMinSafeTapSum)) {
            throw Error("kernel " + kernel.label() + " gives a raw tap sum of " + FormatShort(sum) +
                        " at output pixel " + std::to_string(out) + " of " +
                        std::to_string(dstSize) + " (from " + std::to_string(srcSize) +
                        "): its weights cannot be normalised");
        }
        // Fold taps past the edges onto the edge pixels.
        const long long last = srcSize - 1;
        const long long firstIndex = std::clamp(lo, 0LL, last);
        const long long lastIndex = std::clamp(hi, 0LL, last);
        std::vector<double> folded(static_cast<std::size_t>(lastIndex - firstIndex + 1), 0.0);
        for (long long tap = lo; tap <= hi; ++tap) {
            const long long index = std::clamp(tap, 0LL, last);
            folded[static_cast<std::size_t>(index - firstIndex)] +=
                values[static_cast<std::size_t>(tap - lo)] / sum;
        }
        std::size_t begin = 0;
        std::size_t end = folded.size();
        // Zeros between non-zero taps stay, as a row is one contiguous run, and at least one tap
        // is kept.
        while (begin + 1 < end && folded[begin] == 0.0) {
            ++begin;
        }
        while (end > begin + 1 && folded[end - 1] == 0.0) {
            --end;
        }
        const auto slot = static_cast<std::size_t>(out);
        table.first[slot] = static_cast<int>(firstIndex + static_cast<long long>(begin));
        table.count[slot] = static_cast<int>(end - begin);
        table.rawSum[slot] = sum;
        std::copy(folded.begin() + static_cast<std::ptrdiff_t>(begin),
                  folded.begin() + static_cast<std::ptrdiff_t>(end),
                  table.weights.begin() +
                      static_cast<std::ptrdiff_t>(slot * static_cast<unsigned>(table.stride)));
    }
    // Same layout as the doubles, so first, count and stride serve both row() and row32().
    table.weights32.assign(table.weights.begin(), table.weights.end());
    return table;
}

} // namespace wfhost
