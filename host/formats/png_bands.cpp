#include "png_bands.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <zlib.h>

#if WFHOST_SIMD_X86
#include <emmintrin.h>
#endif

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

// libpng's heuristic: the filter whose bytes, read as signed, have the
// smallest sum of magnitudes usually compresses best.
std::uint64_t Cost(const std::uint8_t *bytes, std::size_t length) {
    std::uint64_t sum = 0;
    std::size_t i = 0;
#if WFHOST_SIMD_X86
    const __m128i zero = _mm_setzero_si128();
    __m128i total = zero;
    for (; i + 16 <= length; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        // |v| read as signed is the smaller of v and 256 - v.
        total = _mm_add_epi64(total, _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero));
    }
    std::uint64_t halves[2];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(halves), total);
    sum = halves[0] + halves[1];
#endif
    for (; i < length; ++i) {
        const unsigned v = bytes[i];
        sum += v < 128 ? v : 256 - v;
    }
    return sum;
}

#if WFHOST_SIMD_X86
__m128i Load(const std::uint8_t *at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

__m128i Abs16(__m128i v) {
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

// The Paeth predictor of eight bytes, in 16-bit lanes: the same choice as
// PaethPredictor, ties going to a, then b.
__m128i Paeth8(__m128i a, __m128i b, __m128i c) {
    const __m128i bc = _mm_sub_epi16(b, c);
    const __m128i ac = _mm_sub_epi16(a, c);
    const __m128i pa = Abs16(bc);
    const __m128i pb = Abs16(ac);
    const __m128i pc = Abs16(_mm_add_epi16(bc, ac));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i notB = _mm_cmpgt_epi16(pb, pc);
    const __m128i bOrC = _mm_or_si128(_mm_andnot_si128(notB, b), _mm_and_si128(notB, c));
    return _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC));
}

// The filtered bytes from `from` on, sixteen at a time; returns where it
// stopped, leaving the rest to the scalar loops.
std::size_t ApplyFilterWide(Filter filter, const std::uint8_t *row, const std::uint8_t *prior,
                            std::size_t from, std::size_t length, std::size_t pixel,
                            std::uint8_t *out) {
    std::size_t i = from;
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= length; i += 16) {
        const __m128i x = Load(row + i);
        const __m128i b = Load(prior + i);
        __m128i predicted = zero;
        switch (filter) {
        case kSub:
            predicted = Load(row + i - pixel);
            break;
        case kUp:
            predicted = b;
            break;
        case kAverage: {
            // avg_epu8 rounds up; the filter's average rounds down.
            const __m128i a = Load(row + i - pixel);
            predicted = _mm_sub_epi8(_mm_avg_epu8(a, b),
                                     _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
            break;
        }
        case kPaeth: {
            const __m128i a = Load(row + i - pixel);
            const __m128i c = Load(prior + i - pixel);
            const __m128i low = Paeth8(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                                       _mm_unpacklo_epi8(c, zero));
            const __m128i high = Paeth8(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                                        _mm_unpackhi_epi8(c, zero));
            predicted = _mm_packus_epi16(low, high);
            break;
        }
        case kNone:
        case kFilterCount:
            break;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_sub_epi8(x, predicted));
    }
    return i;
}
#endif

// The filtered bytes of one row under `filter`; `prior` is the row above
// (all zeros for the first row of the picture).
void ApplyFilter(Filter filter, const std::uint8_t *row, const std::uint8_t *prior,
                 std::size_t length, std::size_t pixel, std::uint8_t *out) {
    if (filter == kNone) {
        std::memcpy(out, row, length);
        return;
    }
    // The first pixel has no left neighbour: a and c are 0 there.
    std::size_t i = 0;
    if (filter != kUp) {
        for (; i < pixel && i < length; ++i) {
            const int up = prior[i];
            const int predicted = filter == kSub ? 0 : filter == kAverage ? up >> 1 : up;
            out[i] = static_cast<std::uint8_t>(row[i] - predicted);
        }
    }
#if WFHOST_SIMD_X86
    i = ApplyFilterWide(filter, row, prior, i, length, pixel, out);
#endif
    for (; i < length; ++i) {
        const int up = prior[i];
        int predicted = up;
        if (filter != kUp) {
            const int left = row[i - pixel];
            const int upLeft = prior[i - pixel];
            predicted = filter == kSub       ? left
                        : filter == kAverage ? (left + up) >> 1
                                             : PaethPredictor(left, up, upLeft);
        }
        out[i] = static_cast<std::uint8_t>(row[i] - predicted);
    }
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
        // In 16 bits the row above is usually the one converted last time.
        const std::uint8_t *above = prior == nullptr    ? zeros_.data()
                                    : !swap_            ? prior
                                    : prior == lastRow_ ? current_.data()
                                                        : ToFileOrder(prior, prior_);
        if (above == current_.data()) {
            current_.swap(prior_);
            above = prior_.data();
        }
        const std::uint8_t *current = ToFileOrder(row, current_);
        lastRow_ = row;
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
    const std::uint8_t *lastRow_ = nullptr;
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
        // the whole stream, not per band. Filtered rows are mostly small
        // differences, which zlib's filtered strategy codes better than it
        // codes short matches among them (libpng's choice too).
        if (deflateInit2(&stream_, level, Z_DEFLATED, -15, 8,
                         level > 0 ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK) {
            throw Error("cannot start deflate (out of memory)");
        }
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    void prime(const std::vector<std::uint8_t> &dictionary) {
        if (!dictionary.empty() &&
            deflateSetDictionary(&stream_, dictionary.data(),
                                 static_cast<uInt>(dictionary.size())) != Z_OK) {
            throw InternalError("deflate refused a dictionary before its first input");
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

EncodingBytes DeflatePngBandBytes(const PictureFormat &format, int rows) {
    // zlib's state at a 32 KiB window and memory level 8: the window, its
    // chain and hash heads of 64 KiB each, the pending output of 64 KiB, and
    // the state itself.
    constexpr std::uint64_t kDeflateState = 4 * 64 * 1024 + 8 * 1024;
    const std::uint64_t row = format.rowBytes();
    const std::uint64_t filtered = (row + 1) * static_cast<unsigned>(rows);
    // The dictionary is filtered into a vector that may grow to twice a
    // window and a row; it is gone before the band is filtered.
    const std::uint64_t dictionary = 2 * (kWindow + row + 1);
    // Run's output: deflateBound (the input, 5 bytes a stored block of
    // 16 KiB and a little more) and 16 bytes; its capacity stays with the
    // band.
    const std::uint64_t output = filtered + (filtered >> 12) + (filtered >> 14) + 64;
    return {5 * row + kDeflateState + std::max(dictionary, filtered), output};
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
