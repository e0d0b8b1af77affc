#include "resample.h"

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "error.h"
#include "parallel.h"

namespace wfhost {

namespace {

// An encoded value 0..1 in linear light, through `curve`.
double ToLinear(const TransferCurve &curve, double encoded) {
    switch (curve.kind) {
    case TransferCurve::Kind::Linear:
        return encoded;
    case TransferCurve::Kind::Srgb:
        return SrgbToLinear(encoded);
    case TransferCurve::Kind::Other:
        break;
    }
    return curve.toLinear(encoded);
}

// Colour samples of one depth to working values (linear light through
// `linear` when given).
struct SampleDecoder {
    float scale = 1.0F / 255.0F;
    std::vector<float> toWorking;

    SampleDecoder(int bitDepth, const TransferCurve *linear) {
        const unsigned max = bitDepth == 16 ? 65535U : 255U;
        scale = 1.0F / static_cast<float>(max);
        toWorking.resize(max + 1);
        for (unsigned code = 0; code <= max; ++code) {
            const double encoded = code / static_cast<double>(max);
            toWorking[code] =
                static_cast<float>(linear != nullptr ? ToLinear(*linear, encoded) : encoded);
        }
    }
};

// Working values back to samples of one depth.
struct SampleEncoder {
    bool linear = false;
    float maxValue = 255.0F;
    // For linear light: the value halfway between codes k and k + 1.
    std::vector<float> thresholds;

    SampleEncoder(int bitDepth, const TransferCurve *curve)
        : linear(curve != nullptr), maxValue(bitDepth == 16 ? 65535.0F : 255.0F) {
        if (linear) {
            const unsigned max = bitDepth == 16 ? 65535U : 255U;
            thresholds.resize(max);
            for (unsigned code = 0; code < max; ++code) {
                thresholds[code] = static_cast<float>(ToLinear(*curve, (code + 0.5) / max));
            }
        }
    }

    // Working colour value (straight, 0..1 nominal) -> nearest code.
    unsigned quantise(float value) const {
        if (linear) {
            return static_cast<unsigned>(
                std::upper_bound(thresholds.begin(), thresholds.end(), value) - thresholds.begin());
        }
        return static_cast<unsigned>(std::clamp(value, 0.0F, 1.0F) * maxValue + 0.5F);
    }
};

// Writes each pixel's C working values at a spacing of Stride floats.
template <typename T, int C, int Stride = C>
void DecodeRow(const T *in, int width, float *out, const SampleDecoder &decoder) {
    constexpr bool kAlpha = C == 2 || C == 4;
    for (int x = 0; x < width; ++x, in += C, out += Stride) {
        if constexpr (!kAlpha) {
            for (int c = 0; c < C; ++c) {
                out[c] = decoder.toWorking[in[c]];
            }
        } else {
            const float alpha = static_cast<float>(in[C - 1]) * decoder.scale;
            out[C - 1] = alpha;
            for (int c = 0; c < C - 1; ++c) {
                out[c] = decoder.toWorking[in[c]] * alpha;
            }
        }
    }
}

#if defined(__SSE2__) || defined(_M_X64)
// Stores codes made four at a time by codes(at), for samples at, at + 1,
// at + 2 and at + 3, as samples of type T; returns how many it stored (a
// multiple of 16 or 8), leaving the rest of `count` to the caller.
template <typename T, typename Codes>
std::size_t PackCodes(std::size_t count, T *out, Codes codes) {
    std::size_t i = 0;
    if constexpr (sizeof(T) == 1) {
        for (; i + 16 <= count; i += 16) {
            const __m128i low = _mm_packs_epi32(codes(i), codes(i + 4));
            const __m128i high = _mm_packs_epi32(codes(i + 8), codes(i + 12));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(low, high));
        }
    } else {
        // Signed packing saturates at 32767: shift the codes down by 32768
        // first and flip the top bit back afterwards.
        const __m128i bias = _mm_set1_epi32(32768);
        const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
        for (; i + 8 <= count; i += 8) {
            const __m128i packed =
                _mm_packs_epi32(_mm_sub_epi32(codes(i), bias), _mm_sub_epi32(codes(i + 4), bias));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_xor_si128(packed, flip));
        }
    }
    return i;
}

// clamp(v, 0, 1) * max + 0.5, truncated. Sums are finite, where clamping
// with min and max is the same as std::clamp, and the values end up in
// [0.5, max + 0.5], where truncating to int is the same as to unsigned.
inline __m128i Codes(__m128 v, __m128 max) {
    const __m128 clamped = _mm_max_ps(_mm_min_ps(v, _mm_set1_ps(1.0F)), _mm_setzero_ps());
    return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(clamped, max), _mm_set1_ps(0.5F)));
}
#endif

// quantise() without linear light, for a run of samples.
template <typename T>
void EncodeSamples(const float *in, std::size_t count, T *out, float max) {
    std::size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128 scale = _mm_set1_ps(max);
    i = PackCodes(count, out, [&](std::size_t at) { return Codes(_mm_loadu_ps(in + at), scale); });
#endif
    for (; i < count; ++i) {
        out[i] = static_cast<T>(static_cast<unsigned>(std::clamp(in[i], 0.0F, 1.0F) * max + 0.5F));
    }
}

// EncodeRow's straight-alpha rule without linear light, for whole pixels of
// C = 2 or 4 channels: alpha clamped and quantised; colour divided by the
// clamped alpha and quantised, or 0 where alpha's code is 0.
template <typename T, int C>
void EncodeStraightSamples(const float *in, std::size_t count, T *out, float max) {
    std::size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    // Each lane's own pixel's alpha, and which lanes hold alpha.
    constexpr int kAlphaOf = C == 4 ? _MM_SHUFFLE(3, 3, 3, 3) : _MM_SHUFFLE(3, 3, 1, 1);
    const __m128 alphaLanes =
        _mm_castsi128_ps(C == 4 ? _mm_set_epi32(-1, 0, 0, 0) : _mm_set_epi32(-1, 0, -1, 0));
    const __m128 scale = _mm_set1_ps(max);
    i = PackCodes(count, out, [&](std::size_t at) {
        const __m128 v = _mm_loadu_ps(in + at);
        const __m128 alpha = _mm_max_ps(
            _mm_min_ps(_mm_shuffle_ps(v, v, kAlphaOf), _mm_set1_ps(1.0F)), _mm_setzero_ps());
        const __m128 straight = _mm_or_ps(_mm_and_ps(alphaLanes, alpha),
                                          _mm_andnot_ps(alphaLanes, _mm_div_ps(v, alpha)));
        const __m128i codes = Codes(straight, scale);
        const __m128i alphaCodes = _mm_shuffle_epi32(codes, kAlphaOf);
        return _mm_andnot_si128(_mm_cmpeq_epi32(alphaCodes, _mm_setzero_si128()), codes);
    });
#endif
    for (; i < count; i += C) {
        const float alpha = std::clamp(in[i + C - 1], 0.0F, 1.0F);
        const auto alphaCode = static_cast<unsigned>(alpha * max + 0.5F);
        out[i + C - 1] = static_cast<T>(alphaCode);
        for (std::size_t c = 0; c + 1 < C; ++c) {
            const float straight = std::clamp(in[i + c] / alpha, 0.0F, 1.0F);
            out[i + c] =
                static_cast<T>(alphaCode == 0 ? 0U : static_cast<unsigned>(straight * max + 0.5F));
        }
    }
}

template <typename T, int C>
void EncodeRow(const float *in, int width, T *out, const SampleEncoder &encoder) {
    constexpr bool kAlpha = C == 2 || C == 4;
    if constexpr (!kAlpha) {
        const std::size_t samples = static_cast<std::size_t>(width) * C;
        if (!encoder.linear) {
            EncodeSamples(in, samples, out, encoder.maxValue);
            return;
        }
        for (std::size_t i = 0; i < samples; ++i) {
            out[i] = static_cast<T>(encoder.quantise(in[i]));
        }
    } else {
        if (!encoder.linear) {
            EncodeStraightSamples<T, C>(in, static_cast<std::size_t>(width) * C, out,
                                        encoder.maxValue);
            return;
        }
        for (int x = 0; x < width; ++x, in += C, out += C) {
            const float alpha = std::clamp(in[C - 1], 0.0F, 1.0F);
            const auto alphaCode = static_cast<unsigned>(alpha * encoder.maxValue + 0.5F);
            out[C - 1] = static_cast<T>(alphaCode);
            for (int c = 0; c < C - 1; ++c) {
                out[c] = static_cast<T>(alphaCode == 0 ? 0U : encoder.quantise(in[c] / alpha));
            }
        }
    }
}

// For two output pixels a and b: sum[c] = sum over k of wa[k] * ina[4k + c]
// and sum[4 + c] likewise for b, each channel added in tap order (the same
// arithmetic as the scalar loop); the two sums are independent chains, so
// the processor overlaps them. Taps past a pixel's own count carry weight 0
// and add exactly nothing.
inline void SumTapsPair4(const float *wa, const float *ina, const float *wb, const float *inb,
                         int taps, float *sum) {
#if defined(__SSE2__) || defined(_M_X64)
    __m128 a = _mm_setzero_ps();
    __m128 b = _mm_setzero_ps();
    for (int k = 0; k < taps; ++k, ina += 4, inb += 4) {
        a = _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(wa[k]), _mm_loadu_ps(ina)));
        b = _mm_add_ps(b, _mm_mul_ps(_mm_set1_ps(wb[k]), _mm_loadu_ps(inb)));
    }
    _mm_storeu_ps(sum, a);
    _mm_storeu_ps(sum + 4, b);
#else
    for (int k = 0; k < taps; ++k, ina += 4, inb += 4) {
        for (int c = 0; c < 4; ++c) {
            sum[c] += wa[k] * ina[c];
            sum[4 + c] += wb[k] * inb[c];
        }
    }
#endif
}

// Filters one decoded line (kStride floats a pixel) into the `width` output
// pixels of C channels that the table describes.
template <int C, int kStride>
void FilterLine(const float *line, const WeightTable &table, int width, float *out) {
    const int *first = table.first.data();
    const int *count = table.count.data();
    const auto at = [&](int x) { return line + static_cast<std::size_t>(first[x]) * kStride; };
    int x = 0;
    if constexpr (kStride == 4) {
        for (; x + 1 < width; x += 2, out += 2 * C) {
            float sum[8] = {};
            SumTapsPair4(table.row32(x), at(x), table.row32(x + 1), at(x + 1),
                         std::max(count[x], count[x + 1]), sum);
            for (int c = 0; c < C; ++c) {
                out[c] = sum[c];
                out[C + c] = sum[4 + c];
            }
        }
    }
    for (; x < width; ++x, out += C) {
        const float *weights = table.row32(x);
        const float *in = at(x);
        float sum[static_cast<std::size_t>(kStride)] = {};
        for (int k = 0; k < count[x]; ++k, in += kStride) {
            for (int c = 0; c < kStride; ++c) {
                sum[c] += weights[k] * in[c];
            }
        }
        for (int c = 0; c < C; ++c) {
            out[c] = sum[c];
        }
    }
}

// sum[i] = the sum over k of weights[k] * rows[k][i], added in tap order
// starting from 0, exactly as a plain loop over k for each i adds them. The
// columns go in blocks of 32 that stay in registers across all the taps, so
// each working row is read once per output row and the sums never travel
// to memory and back between taps.
void SumRows(const float *weights, const float *const *rows, int taps, std::size_t length,
             float *sum) {
    std::size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    constexpr std::size_t kLanes = 4;
    constexpr std::size_t kBlock = 8 * kLanes;
    for (; i + kBlock <= length; i += kBlock) {
        __m128 acc[8];
        for (__m128 &a : acc) {
            a = _mm_setzero_ps();
        }
        for (int k = 0; k < taps; ++k) {
            const __m128 w = _mm_set1_ps(weights[k]);
            const float *in = rows[k] + i;
            for (std::size_t j = 0; j < 8; ++j) {
                acc[j] = _mm_add_ps(acc[j], _mm_mul_ps(w, _mm_loadu_ps(in + j * kLanes)));
            }
        }
        for (std::size_t j = 0; j < 8; ++j) {
            _mm_storeu_ps(sum + i + j * kLanes, acc[j]);
        }
    }
    for (; i + kLanes <= length; i += kLanes) {
        __m128 acc = _mm_setzero_ps();
        for (int k = 0; k < taps; ++k) {
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(weights[k]), _mm_loadu_ps(rows[k] + i)));
        }
        _mm_storeu_ps(sum + i, acc);
    }
#endif
    for (; i < length; ++i) {
        float acc = 0.0F;
        for (int k = 0; k < taps; ++k) {
            acc += weights[k] * rows[k][i];
        }
        sum[i] = acc;
    }
}

template <typename T, int C>
void FilterSourceRow(const std::uint8_t *sourceRow, int sourceWidth, const WeightTable &table,
                     float *out, std::vector<float> &line, const SampleDecoder &decoder) {
    // RGB is spread to four floats a pixel in the decoded line, so that
    // each tap is one four-wide multiply-add. The line is padded with a
    // table row's worth of zero pixels so that a pair of outputs can run to
    // the longer of their two tap counts.
    constexpr int kStride = C == 3 ? 4 : C;
    DecodeRow<T, C, kStride>(reinterpret_cast<const T *>(sourceRow), sourceWidth, line.data(),
                             decoder);
    FilterLine<C, kStride>(line.data(), table, table.dstSize, out);
}

template <typename T, int C>
void FilterOutputRows(int begin, int end, int width, const WeightTable &table,
                      const float *const *window, int windowFirst, std::uint8_t *out,
                      std::vector<float> &sum, const SampleEncoder &encoder) {
    const auto rowLength = static_cast<std::size_t>(width) * C;
    T *samples = reinterpret_cast<T *>(out);
    for (int y = begin; y < end; ++y, samples += rowLength) {
        const auto slot = static_cast<std::size_t>(y);
        SumRows(table.row32(y), window + (table.first[slot] - windowFirst), table.count[slot],
                rowLength, sum.data());
        EncodeRow<T, C>(sum.data(), width, samples, encoder);
    }
}

// The instance of F<T, C> for a depth and channel count.
template <template <typename, int> class F>
auto Select(int bitDepth, int channels) {
    if (channels < 1 || channels > 4 || (bitDepth != 8 && bitDepth != 16)) {
        throw InternalError("pictures with " + std::to_string(channels) + " channels of " +
                            std::to_string(bitDepth) + " bits are not supported");
    }
    constexpr std::array eight = {&F<std::uint8_t, 1>::run, &F<std::uint8_t, 2>::run,
                                  &F<std::uint8_t, 3>::run, &F<std::uint8_t, 4>::run};
    constexpr std::array sixteen = {&F<std::uint16_t, 1>::run, &F<std::uint16_t, 2>::run,
                                    &F<std::uint16_t, 3>::run, &F<std::uint16_t, 4>::run};
    return (bitDepth == 16 ? sixteen : eight)[static_cast<std::size_t>(channels - 1)];
}

template <typename T, int C>
struct SourceRowFilter {
    static void run(const std::uint8_t *sourceRow, int sourceWidth, const WeightTable &table,
                    float *out, std::vector<float> &line, const SampleDecoder &decoder) {
        FilterSourceRow<T, C>(sourceRow, sourceWidth, table, out, line, decoder);
    }
};

template <typename T, int C>
struct OutputRowFilter {
    static void run(int begin, int end, int width, const WeightTable &table,
                    const float *const *window, int windowFirst, std::uint8_t *out,
                    std::vector<float> &sum, const SampleEncoder &encoder) {
        FilterOutputRows<T, C>(begin, end, width, table, window, windowFirst, out, sum, encoder);
    }
};

} // namespace

struct HorizontalResampler::Impl {
    Impl(int channelCount, int bitDepth, const WeightTable &columns, const TransferCurve *linear)
        : channels(channelCount), table(columns), decoder(bitDepth, linear),
          filter(Select<SourceRowFilter>(bitDepth, channelCount)) {}
    int channels;
    const WeightTable &table;
    SampleDecoder decoder;
    decltype(Select<SourceRowFilter>(8, 1)) filter;
};

HorizontalResampler::HorizontalResampler(int channels, int bitDepth, const WeightTable &columns,
                                         const TransferCurve *linear)
    : impl_(std::make_unique<Impl>(channels, bitDepth, columns, linear)) {}

HorizontalResampler::~HorizontalResampler() = default;

std::vector<float> HorizontalResampler::makeScratch() const {
    const int stride = impl_->channels == 3 ? 4 : impl_->channels;
    return std::vector<float>((static_cast<std::size_t>(impl_->table.srcSize) +
                               static_cast<unsigned>(impl_->table.stride)) *
                                  static_cast<unsigned>(stride),
                              0.0F);
}

void HorizontalResampler::filterRow(const std::uint8_t *sourceRow, float *workingRow,
                                    std::vector<float> &scratch) const {
    impl_->filter(sourceRow, impl_->table.srcSize, impl_->table, workingRow, scratch,
                  impl_->decoder);
}

struct VerticalResampler::Impl {
    Impl(int channelCount, int bitDepth, const WeightTable &rows, const TransferCurve *linear,
         int rowWidth)
        : channels(channelCount), width(rowWidth), table(rows), encoder(bitDepth, linear),
          filter(Select<OutputRowFilter>(bitDepth, channelCount)) {}
    int channels;
    int width;
    const WeightTable &table;
    SampleEncoder encoder;
    decltype(Select<OutputRowFilter>(8, 1)) filter;
};

VerticalResampler::VerticalResampler(int channels, int bitDepth, const WeightTable &rows,
                                     const TransferCurve *linear, int width)
    : impl_(std::make_unique<Impl>(channels, bitDepth, rows, linear, width)) {}

VerticalResampler::~VerticalResampler() = default;

int VerticalResampler::firstInput(int begin, int end) const {
    const WeightTable &t = impl_->table;
    return *std::min_element(t.first.begin() + begin, t.first.begin() + end);
}

int VerticalResampler::lastInput(int begin, int end) const {
    const WeightTable &t = impl_->table;
    int last = 0;
    for (auto y = static_cast<std::size_t>(begin); y < static_cast<std::size_t>(end); ++y) {
        last = std::max(last, t.first[y] + t.count[y] - 1);
    }
    return last;
}

std::vector<float> VerticalResampler::makeScratch() const {
    return std::vector<float>(static_cast<std::size_t>(impl_->width) *
                              static_cast<unsigned>(impl_->channels));
}

void VerticalResampler::filterRows(int begin, int end, const float *const *window,
                                   std::uint8_t *out, std::vector<float> &scratch) const {
    impl_->filter(begin, end, impl_->width, impl_->table, window, firstInput(begin, end), out,
                  scratch, impl_->encoder);
}

WorkingImage HorizontalPass(const Image &src, const WeightTable &table,
                            const ResampleOptions &options) {
    if (table.srcSize != src.width) {
        throw InternalError("horizontal weight table does not match the picture width");
    }
    WorkingImage mid;
    mid.width = table.dstSize;
    mid.height = src.height;
    mid.channels = src.channels;
    mid.samples.reset(new float[mid.sampleCount()]);
    const TransferCurve srgb;
    const HorizontalResampler resampler(src.channels, src.bitDepth, table,
                                        options.linear ? &srgb : nullptr);
    const std::size_t srcRow = static_cast<std::size_t>(src.width) *
                               static_cast<unsigned>(src.channels * src.bitDepth / 8);
    const auto midRow = static_cast<std::size_t>(mid.width) * static_cast<unsigned>(mid.channels);
    const auto *samples = static_cast<const std::uint8_t *>(src.data());
    ParallelFor(src.height, 16, options.threads, [&](int begin, int end) {
        std::vector<float> line = resampler.makeScratch();
        for (int y = begin; y < end; ++y) {
            const auto row = static_cast<std::size_t>(y);
            resampler.filterRow(samples + row * srcRow, mid.samples.get() + row * midRow, line);
        }
    });
    return mid;
}

Image VerticalPass(const WorkingImage &mid, const WeightTable &table, int bitDepth,
                   const ResampleOptions &options) {
    if (table.srcSize != mid.height) {
        throw InternalError("vertical weight table does not match the picture height");
    }
    Image dst;
    dst.width = mid.width;
    dst.height = table.dstSize;
    dst.channels = mid.channels;
    dst.bitDepth = bitDepth;
    dst.allocate();
    const TransferCurve srgb;
    const VerticalResampler resampler(mid.channels, bitDepth, table,
                                      options.linear ? &srgb : nullptr, mid.width);
    const auto midRow = static_cast<std::size_t>(mid.width) * static_cast<unsigned>(mid.channels);
    std::vector<const float *> window(static_cast<std::size_t>(mid.height));
    for (std::size_t r = 0; r < window.size(); ++r) {
        window[r] = mid.samples.get() + r * midRow;
    }
    const std::size_t dstRow = midRow * static_cast<unsigned>(bitDepth / 8);
    auto *samples = static_cast<std::uint8_t *>(dst.data());
    ParallelFor(dst.height, 4, options.threads, [&](int begin, int end) {
        std::vector<float> sum = resampler.makeScratch();
        const int first = resampler.firstInput(begin, end);
        resampler.filterRows(begin, end, window.data() + first,
                             samples + static_cast<std::size_t>(begin) * dstRow, sum);
    });
    return dst;
}

namespace {

// Floats a pixel takes in a decoded source line: RGB is spread to four.
unsigned LineStride(int channels) {
    return channels == 3 ? 4U : static_cast<unsigned>(channels);
}

} // namespace

std::uint64_t PassBytes(const PictureFormat &source, int width, int columnStride,
                        std::uint64_t weightTables, bool linear, unsigned threads) {
    const std::uint64_t codes = source.bitDepth == 16 ? 65536 : 256;
    // SampleDecoder's table of every code, and SampleEncoder's thresholds
    // between codes in linear light.
    const std::uint64_t sampleTables = (codes + (linear ? codes - 1 : 0)) * sizeof(float);
    // HorizontalResampler's and VerticalResampler's scratch.
    const std::uint64_t line =
        (static_cast<std::uint64_t>(source.width) + static_cast<std::uint64_t>(columnStride)) *
        LineStride(source.channels) * sizeof(float);
    const std::uint64_t sums =
        static_cast<std::uint64_t>(width) * static_cast<unsigned>(source.channels) * sizeof(float);
    return weightTables + sampleTables + threads * (line + sums);
}

std::uint64_t ResizeBytes(const Image &src, int width, int height, const ResamplingKernel &kernel,
                          const ResampleOptions &options) {
    const PictureFormat source{src.width, src.height, src.channels, src.bitDepth};
    const std::uint64_t mid = ImageBytes(static_cast<std::uint64_t>(width),
                                         static_cast<std::uint64_t>(src.height), src.channels, 32);
    const std::uint64_t out =
        ImageBytes(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                   src.channels, src.bitDepth);
    const std::uint64_t tables =
        WeightTableBytes(kernel, src.width, width) + WeightTableBytes(kernel, src.height, height);
    return src.byteSize() + mid + out +
           PassBytes(source, width, WeightTableStride(kernel, src.width, width), tables,
                     options.linear, ResolveThreadCount(options.threads));
}

Image Resize(const Image &src, int width, int height, const ResamplingKernel &kernel,
             const ResampleOptions &options) {
    CheckMemoryCap("resizing " + std::to_string(src.width) + "x" + std::to_string(src.height) +
                       " to " + std::to_string(width) + "x" + std::to_string(height),
                   ResizeBytes(src, width, height, kernel, options), options.memoryCap);
    const WeightTable columns = BuildWeightTable(kernel, src.width, width, options.memoryCap);
    const WeightTable rows = BuildWeightTable(kernel, src.height, height, options.memoryCap);
    const WorkingImage mid = HorizontalPass(src, columns, options);
    return VerticalPass(mid, rows, src.bitDepth, options);
}

} // namespace wfhost
