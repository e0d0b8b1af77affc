#include "png_bands.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <zlib.h>

#include "error.h"

namespace wfhost {
namespace {

// Deflate's window: a band may refer back this far into the band above.
constexpr std::size_t kWindow = 32768;

enum Filter : std::uint8_t { kNone, kSub, kUp, kAverage, kPaeth, kFilterCount };

std::uint8_t PaethPredictor(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) {
        return static_cast<std::uint8_t>(a);
    }
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// The filtered bytes of one row under `filter`; `prior` is the row above
// (all zeros for the first row of the picture).
void ApplyFilter(Filter filter, const std::uint8_t *row, const std::uint8_t *prior,
                 std::size_t length, std::size_t pixel, std::uint8_t *out) {
    switch (filter) {
    case kNone:
        std::memcpy(out, row, length);
        break;
    case kSub:
        std::memcpy(out, row, pixel);
        for (std::size_t i = pixel; i < length; ++i) {
            out[i] = static_cast<std::uint8_t>(row[i] - row[i - pixel]);
        }
        break;
    case kUp:
        for (std::size_t i = 0; i < length; ++i) {
            out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
        }
        break;
    case kAverage:
        for (std::size_t i = 0; i < pixel; ++i) {
            out[i] = static_cast<std::uint8_t>(row[i] - (prior[i] >> 1));
        }
        for (std::size_t i = pixel; i < length; ++i) {
            out[i] = static_cast<std::uint8_t>(row[i] - ((row[i - pixel] + prior[i]) >> 1));
        }
        break;
    case kPaeth:
        for (std::size_t i = 0; i < pixel; ++i) {
            out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
        }
        for (std::size_t i = pixel; i < length; ++i) {
            out[i] = static_cast<std::uint8_t>(
                row[i] - PaethPredictor(row[i - pixel], prior[i], prior[i - pixel]));
        }
        break;
    case kFilterCount:
        break;
    }
}

// libpng's heuristic: the filter whose bytes, read as signed, have the
// smallest sum of magnitudes usually compresses best.
std::uint64_t Cost(const std::uint8_t *bytes, std::size_t length) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned v = bytes[i];
        sum += v < 128 ? v : 256 - v;
    }
    return sum;
}

// Turns rows of machine-order samples into the file's byte order
// (big-endian for 16 bits) and filters them, appending each row's filter
// byte and filtered bytes to `out`.
class RowFilter {
public:
    RowFilter(const PictureFormat &format, bool adaptive)
        : length_(format.rowBytes()), pixel_(static_cast<std::size_t>(format.channels) *
                                             static_cast<unsigned>(format.bitDepth / 8)),
          swap_(format.bitDepth == 16), adaptive_(adaptive), zeros_(length_, 0), current_(length_),
          prior_(length_), trial_(length_), best_(length_) {}

    std::size_t filteredRowBytes() const { return length_ + 1; }

    // `prior` is the row above `row` (machine order), null at the top.
    void filterRow(const std::uint8_t *row, const std::uint8_t *prior,
                   std::vector<std::uint8_t> &out) {
        const std::uint8_t *current = ToFileOrder(row, current_);
        const std::uint8_t *above = prior != nullptr ? ToFileOrder(prior, prior_) : zeros_.data();
        Filter chosen = kNone;
        const std::uint8_t *bytes = current;
        if (adaptive_) {
            std::uint64_t best = Cost(current, length_);
            for (int f = kSub; f < kFilterCount; ++f) {
                const auto filter = static_cast<Filter>(f);
                ApplyFilter(filter, current, above, length_, pixel_, trial_.data());
                const std::uint64_t cost = Cost(trial_.data(), length_);
                if (cost < best) {
                    best = cost;
                    chosen = filter;
                    trial_.swap(best_);
                }
            }
            if (chosen != kNone) {
                bytes = best_.data();
            }
        }
        out.push_back(chosen);
        out.insert(out.end(), bytes, bytes + length_);
    }

private:
    const std::uint8_t *ToFileOrder(const std::uint8_t *row, std::vector<std::uint8_t> &scratch) {
        if (!swap_) {
            return row;
        }
        for (std::size_t i = 0; i + 1 < length_; i += 2) {
            std::uint16_t sample = 0;
            std::memcpy(&sample, row + i, 2);
            scratch[i] = static_cast<std::uint8_t>(sample >> 8);
            scratch[i + 1] = static_cast<std::uint8_t>(sample & 0xFF);
        }
        return scratch.data();
    }

    std::size_t length_;
    std::size_t pixel_;
    bool swap_;
    bool adaptive_;
    std::vector<std::uint8_t> zeros_;
    std::vector<std::uint8_t> current_;
    std::vector<std::uint8_t> prior_;
    std::vector<std::uint8_t> trial_;
    std::vector<std::uint8_t> best_;
};

const std::uint8_t *RowOf(const RowBand &band, int index, std::size_t rowBytes) {
    return band.rows + static_cast<std::size_t>(index) * rowBytes;
}

// Filtered bytes of the band above that end right where `band` starts, up
// to a deflate window of them. The first row of the band above is left out
// (its own row above is gone), so a short band primes less than a window.
std::vector<std::uint8_t> Dictionary(RowFilter &filter, const RowBand &previous,
                                     std::size_t rowBytes) {
    const auto wanted =
        static_cast<int>((kWindow + filter.filteredRowBytes() - 1) / filter.filteredRowBytes());
    const int from = std::max(1, previous.count - wanted);
    std::vector<std::uint8_t> filtered;
    for (int i = from; i < previous.count; ++i) {
        filter.filterRow(RowOf(previous, i, rowBytes), RowOf(previous, i - 1, rowBytes), filtered);
    }
    if (filtered.size() > kWindow) {
        filtered.erase(filtered.begin(), filtered.end() - static_cast<std::ptrdiff_t>(kWindow));
    }
    return filtered;
}

class Deflater {
public:
    explicit Deflater(int level) {
        // Raw deflate: the zlib header and checksum are written once for
        // the whole stream, not per band.
        if (deflateInit2(&stream_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw Error("cannot start deflate (out of memory)");
        }
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    void prime(const std::vector<std::uint8_t> &dictionary) {
        if (!dictionary.empty()) {
            deflateSetDictionary(&stream_, dictionary.data(), static_cast<uInt>(dictionary.size()));
        }
    }

    // Compresses all of `input`; a band that is not the last ends with a
    // sync flush, which leaves the output on a byte boundary.
    std::vector<std::uint8_t> run(std::vector<std::uint8_t> &input, bool last) {
        std::vector<std::uint8_t> output(deflateBound(&stream_, input.size()) + 16);
        stream_.next_in = input.data();
        stream_.avail_in = static_cast<uInt>(input.size());
        stream_.next_out = output.data();
        stream_.avail_out = static_cast<uInt>(output.size());
        const int result = deflate(&stream_, last ? Z_FINISH : Z_SYNC_FLUSH);
        if (result != (last ? Z_STREAM_END : Z_OK) || stream_.avail_in != 0) {
            throw Error("deflate failed");
        }
        output.erase(output.begin() + (stream_.next_out - output.data()), output.end());
        return output;
    }

private:
    z_stream stream_{};
};

} // namespace

DeflatedBand DeflatePngBand(const PictureFormat &format, int level, const RowBand &band,
                            const RowBand *previous) {
    const std::size_t rowBytes = format.rowBytes();
    RowFilter filter(format, level > 0);
    Deflater deflater(level);
    if (previous != nullptr) {
        deflater.prime(Dictionary(filter, *previous, rowBytes));
    }
    std::vector<std::uint8_t> filtered;
    filtered.reserve(filter.filteredRowBytes() * static_cast<unsigned>(band.count));
    for (int i = 0; i < band.count; ++i) {
        const std::uint8_t *above = i > 0 ? RowOf(band, i - 1, rowBytes)
                                    : previous != nullptr
                                        ? RowOf(*previous, previous->count - 1, rowBytes)
                                        : nullptr;
        filter.filterRow(RowOf(band, i, rowBytes), above, filtered);
    }
    // A band's byte count fits zlib's 32-bit sizes: bands are made of at
    // most a few megabytes.
    if (filtered.size() > 0x7FFFFFFFU) {
        throw Error("a band of PNG rows is too large to deflate");
    }
    DeflatedBand result;
    result.length = filtered.size();
    result.adler =
        static_cast<std::uint32_t>(adler32(1, filtered.data(), static_cast<uInt>(filtered.size())));
    result.data = deflater.run(filtered, band.first + band.count == format.height);
    return result;
}

std::vector<std::uint8_t> ZlibHeader(int level) {
    // CMF: deflate with a 32 KiB window. FLG: the level class zlib itself
    // writes, and check bits that make the pair a multiple of 31.
    const unsigned cmf = 0x78;
    const unsigned levelClass = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
    unsigned flg = levelClass << 6;
    flg += 31 - (cmf * 256 + flg) % 31;
    return {static_cast<std::uint8_t>(cmf), static_cast<std::uint8_t>(flg)};
}

std::uint32_t CombineAdler(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength) {
    return static_cast<std::uint32_t>(
        adler32_combine64(first, second, static_cast<z_off64_t>(secondLength)));
}

} // namespace wfhost
