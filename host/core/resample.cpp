/*
 * Resizes pictures in two table-driven passes, with the sRGB transfer functions beside them.
 * Resize checks the memory estimate, builds one weight table per axis, and hands HorizontalPass's
 * float picture to VerticalPass. Each pass builds a SampleCodec for the sample format, and
 * Dispatch picks the template instance for the sample type and channel count; rows are then shared
 * out by ParallelFor, each range with its own scratch line. DecodeRow and EncodeRow must agree on
 * the working values, so both passes need the same `linear` option.
 */
#include "resample.h"

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

#include "error.h"
#include "parallel.h"

namespace wfhost {

// A straight segment near black and a power curve above it: 0.5 encoded gives about 0.2140 linear.
// The two branches meet near 0.0031308, which is where LinearToSrgb switches.
double SrgbToLinear(double encoded) {
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

double LinearToSrgb(double linear) {
    return linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

namespace {

// How samples of one format map to working values and back.
struct SampleCodec {
    bool linear = false;
    bool premultiplied = false;
    // Declaration order matters: the constructor computes `scale` from `maxValue`, and members are
    // initialised in the order they are declared.
    float maxValue = 255.0F;
    float scale = 1.0F / 255.0F;
    // Colour sample -> working value (linear light when asked).
    std::vector<float> toWorking;
    // For linear output: the linear value halfway between codes k and k + 1.
    std::vector<float> thresholds;

    SampleCodec(const Image &format, bool linearLight)
        : linear(linearLight), premultiplied(format.premultiplied),
          maxValue(static_cast<float>(format.maxValue())), scale(1.0F / maxValue) {
        const unsigned max = format.maxValue();
        // One entry per possible code, 256 for a maximum of 255, so decoding a sample is an index
        // instead of a pow call.
        toWorking.resize(max + 1);
        for (unsigned code = 0; code <= max; ++code) {
            const double encoded = code / static_cast<double>(max);
            toWorking[code] = static_cast<float>(linear ? SrgbToLinear(encoded) : encoded);
        }
        if (linear) {
            // There are `max` boundaries between max + 1 codes; they ascend, as the binary search
            // in quantise requires.
            thresholds.resize(max);
            for (unsigned code = 0; code < max; ++code) {
                thresholds[code] = static_cast<float>(SrgbToLinear((code + 0.5) / max));
            }
        }
    }

    // Working colour value (straight, 0..1 nominal) -> nearest code.
    unsigned quantise(float value) const {
        if (linear) {
            // The count of boundaries at or below the value is the code. For 8 bits, 0.2159 lies
            // between thresholds[127] (0.2140) and thresholds[128] (0.2177), so 128 of them are
            // passed and the code is 128. Values below the first boundary give 0 and values past
            // the last give the maximum, so no clamp is needed.
            return static_cast<unsigned>(
                std::upper_bound(thresholds.begin(), thresholds.end(), value) - thresholds.begin());
        }
        // Kernels with negative weights can push sums outside 0..1. The added 0.5 makes the cast
        // round to nearest: 0.6 * 255 + 0.5 = 153.5 becomes 153.
        const float clamped = std::clamp(value, 0.0F, 1.0F);
        return static_cast<unsigned>(clamped * maxValue + 0.5F);
    }
};

// Writes each pixel's C working values at a spacing of Stride floats.
template <typename T, int C, int Stride = C>
void DecodeRow(const T *in, int width, float *out, const SampleCodec &codec) {
    constexpr bool kAlpha = C == 2 || C == 4;
    for (int x = 0; x < width; ++x, in += C, out += Stride) {
        if constexpr (!kAlpha) {
            for (int c = 0; c < C; ++c) {
                out[c] = codec.toWorking[in[c]];
            }
        } else {
            // Alpha is coverage rather than light, so it skips the transfer curve and is just
            // scaled.
            const float alpha = static_cast<float>(in[C - 1]) * codec.scale;
            out[C - 1] = alpha;
            for (int c = 0; c < C - 1; ++c) {
                if (!codec.premultiplied) {
                    // Weighting by alpha keeps the colour of transparent pixels from bleeding into
                    // their neighbours: 200 at alpha 128 becomes 0.7843 * 0.5020 = 0.3937 when not
                    // linear.
                    out[c] = codec.toWorking[in[c]] * alpha;
                } else if (!codec.linear) {
                    out[c] = static_cast<float>(in[c]) * codec.scale;
                } else if (in[C - 1] == 0) {
                    // Avoids 0 / 0, whose NaN would spread to the output pixels whose taps reach
                    // this one.
                    out[c] = 0.0F;
                } else {
                    // The transfer curve applies to straight colour, so alpha is divided out and
                    // multiplied back: 64 at alpha 128 is 0.5 straight, 0.2140 linear, 0.1074
                    // working. The cap at 1 handles colour codes above their alpha.
                    const double straight = std::min(1.0, static_cast<double>(in[c]) / in[C - 1]);
                    out[c] = static_cast<float>(SrgbToLinear(straight)) * alpha;
                }
            }
        }
    }
}

template <typename T, int C>
void EncodeRow(const float *in, int width, T *out, const SampleCodec &codec) {
    constexpr bool kAlpha = C == 2 || C == 4;
    for (int x = 0; x < width; ++x, in += C, out += C) {
        if constexpr (!kAlpha) {
            for (int c = 0; c < C; ++c) {
                out[c] = static_cast<T>(codec.quantise(in[c]));
            }
        } else {
            const float alpha = std::clamp(in[C - 1], 0.0F, 1.0F);
            const auto alphaCode = static_cast<unsigned>(alpha * codec.maxValue + 0.5F);
            out[C - 1] = static_cast<T>(alphaCode);
            for (int c = 0; c < C - 1; ++c) {
                unsigned code = 0;
                // Past this test alpha is at least half a code step, so the divisions by alpha
                // below cannot hit zero. Fully transparent pixels get colour 0.
                if (alphaCode == 0) {
                    code = 0;
                } else if (!codec.premultiplied) {
                    code = codec.quantise(in[c] / alpha);
                } else if (!codec.linear) {
                    // Clamping to alpha before the same rounding keeps the colour code from
                    // exceeding the alpha code, as premultiplied samples require.
                    code = static_cast<unsigned>(std::clamp(in[c], 0.0F, alpha) * codec.maxValue +
                                                 0.5F);
                } else {
                    const double straight =
                        std::clamp(static_cast<double>(in[c] / alpha), 0.0, 1.0);
                    // Scaling by the rounded alpha code keeps the same bound: 0.107 at alpha 0.5
                    // is 0.214 straight and about 0.5 encoded, and 0.5 * 128 + 0.5 truncates to
                    // 64.
                    code = static_cast<unsigned>(LinearToSrgb(straight) * alphaCode + 0.5);
                }
                out[c] = static_cast<T>(code);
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
#if defined(__SSE__) || defined(_M_X64)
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
            // This adds onto `sum`, so the caller has to pass eight zeroed floats.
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
    // RGB and RGBA lines take two outputs at a time; the loop after this block picks up a last odd
    // pixel, or the whole line for the narrower strides. A width of 7 runs three pairs and then
    // pixel 6.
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

template <typename T, int C>
void HorizontalRows(const T *samples, const Image &src, const WeightTable &table, WorkingImage &mid,
                    const SampleCodec &codec, unsigned threads) {
    // RGB is spread to four floats a pixel in the decoded line, so that
    // each tap is one four-wide multiply-add. The line is padded with a
    // table row's worth of zero pixels so that a pair of outputs can run to
    // the longer of their two tap counts.
    constexpr int kStride = C == 3 ? 4 : C;
    const auto srcRow = static_cast<std::size_t>(src.width) * C;
    const auto lineLength =
        (static_cast<std::size_t>(src.width) + static_cast<unsigned>(table.stride)) * kStride;
    const auto midRow = static_cast<std::size_t>(mid.width) * C;
    ParallelFor(src.height, 16, threads, [&](int begin, int end) {
        // One buffer serves all rows of the range. DecodeRow touches neither the padding pixels
        // nor the fourth float of RGB, so they keep the zeros set here.
        std::vector<float> line(lineLength, 0.0F);
        for (int y = begin; y < end; ++y) {
            DecodeRow<T, C, kStride>(samples + static_cast<std::size_t>(y) * srcRow, src.width,
                                     line.data(), codec);
            FilterLine<C, kStride>(line.data(), table, mid.width,
                                   mid.samples.get() + static_cast<std::size_t>(y) * midRow);
        }
    });
}

template <typename T, int C>
void VerticalRows(const WorkingImage &mid, const WeightTable &table, T *samples, int dstHeight,
                  const SampleCodec &codec, unsigned threads) {
    const auto rowLength = static_cast<std::size_t>(mid.width) * C;
    const int *first = table.first.data();
    const int *count = table.count.data();
    ParallelFor(dstHeight, 4, threads, [&](int begin, int end) {
        std::vector<float> sum(rowLength);
        for (int y = begin; y < end; ++y) {
            std::fill(sum.begin(), sum.end(), 0.0F);
            const float *weights = table.row32(y);
            // Whole source rows are added one tap after another, instead of gathering the taps of
            // each column, so memory is read in sequence. Taps stop at the row's own count.
            for (int k = 0; k < count[y]; ++k) {
                const float weight = weights[k];
                const float *in =
                    mid.samples.get() + static_cast<std::size_t>(first[y] + k) * rowLength;
                for (std::size_t i = 0; i < rowLength; ++i) {
                    sum[i] += weight * in[i];
                }
            }
            EncodeRow<T, C>(sum.data(), mid.width,
                            samples + static_cast<std::size_t>(y) * rowLength, codec);
        }
    });
}

// Runs Pass<T, C>::run with the sample type T of `bitDepth` and the channel
// count C = `channels`.
template <template <typename, int> class Pass, typename... Args>
void Dispatch(int bitDepth, int channels, Args &&...args) {
    if (channels < 1 || channels > 4) {
        throw InternalError("pictures with " + std::to_string(channels) +
                            " channels are not supported");
    }
    const auto run = [&](auto sample) {
        using T = decltype(sample);
        // One function pointer per channel count, indexed from 0; the `sample` argument just
        // carries the type T.
        constexpr std::array passes = {&Pass<T, 1>::run, &Pass<T, 2>::run, &Pass<T, 3>::run,
                                       &Pass<T, 4>::run};
        passes[static_cast<std::size_t>(channels - 1)](args...);
    };
    if (bitDepth == 16) {
        run(std::uint16_t{});
    } else {
        run(std::uint8_t{});
    }
}

template <typename T, int C>
struct HorizontalJob {
    static void run(const Image &src, const WeightTable &table, WorkingImage &mid,
                    const SampleCodec &codec, unsigned threads) {
        HorizontalRows<T, C>(src.samples<T>().data(), src, table, mid, codec, threads);
    }
};

template <typename T, int C>
struct VerticalJob {
    static void run(const WorkingImage &mid, const WeightTable &table, Image &dst,
                    const SampleCodec &codec, unsigned threads) {
        VerticalRows<T, C>(mid, table, dst.samples<T>().data(), dst.height, codec, threads);
    }
};

} // namespace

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
    const SampleCodec codec(src, options.linear);
    Dispatch<HorizontalJob>(src.bitDepth, src.channels, src, table, mid, codec, options.threads);
    return mid;
}

Image VerticalPass(const WorkingImage &mid, const WeightTable &table, const Image &format,
                   const ResampleOptions &options) {
    if (table.srcSize != mid.height || format.channels != mid.channels) {
        throw InternalError("vertical weight table does not match the picture height");
    }
    // Resize passes the source as `format`, so the result keeps its channels, depth and alpha
    // convention.
    Image dst;
    dst.width = mid.width;
    dst.height = table.dstSize;
    dst.channels = format.channels;
    dst.bitDepth = format.bitDepth;
    dst.premultiplied = format.premultiplied;
    dst.allocate();
    const SampleCodec codec(format, options.linear);
    Dispatch<VerticalJob>(dst.bitDepth, dst.channels, mid, table, dst, codec, options.threads);
    return dst;
}

std::uint64_t ResizeBytes(const Image &src, int width, int height, const Kernel &kernel,
                          const ResampleOptions &options) {
    const auto threads = static_cast<std::uint64_t>(ResolveThreadCount(options.threads));
    const auto channels = static_cast<std::uint64_t>(src.channels);
    // 32 bits a sample stands for the floats of WorkingImage, which is already at the new width
    // but still at the old height.
    const std::uint64_t mid = ImageBytes(static_cast<std::uint64_t>(width),
                                         static_cast<std::uint64_t>(src.height), src.channels, 32);
    const std::uint64_t out =
        ImageBytes(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                   src.channels, src.bitDepth);
    // Counted per thread: one decoded source line for the first pass and one row of sums for the
    // second.
    const std::uint64_t lines =
        threads * (static_cast<std::uint64_t>(src.width) + static_cast<std::uint64_t>(width)) *
        channels * sizeof(float);
    // A flat 1 MiB for two codecs of two tables each, with 65536 floats a table. That covers
    // 16-bit pictures, and 8-bit ones are charged the same.
    const std::uint64_t codec = 2 * 65536 * sizeof(float) * 2;
    return src.byteSize() + mid + out + lines + codec + WeightTableBytes(kernel, src.width, width) +
           WeightTableBytes(kernel, src.height, height);
}

Image Resize(const Image &src, int width, int height, const Kernel &kernel,
             const ResampleOptions &options) {
    // The estimate is checked before the tables and pictures are allocated, so an oversized
    // request fails early.
    CheckMemoryCap("resizing " + std::to_string(src.width) + "x" + std::to_string(src.height) +
                       " to " + std::to_string(width) + "x" + std::to_string(height),
                   ResizeBytes(src, width, height, kernel, options), options.memoryCap);
    const WeightTable columns = BuildWeightTable(kernel, src.width, width, options.memoryCap);
    const WeightTable rows = BuildWeightTable(kernel, src.height, height, options.memoryCap);
    const WorkingImage mid = HorizontalPass(src, columns, options);
    return VerticalPass(mid, rows, src, options);
}

} // namespace wfhost
