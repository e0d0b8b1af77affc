// The loops of the two passes, written once for every instruction set.
// Each of passes_scalar.cpp, passes_sse2.cpp and passes_avx2.cpp includes
// this file after passes.h and after defining its `Lanes` type, and builds
// its PassSet with MakePassSet<Lanes>(). Everything here is in an unnamed
// namespace, so each file's copies are its own, compiled for its own
// instruction set: no function compiled for AVX2 can stand in for one that
// an older processor runs.
//
// A Lanes type holds kWidth floats in a Reg and offers Zero, Load, Store,
// Splat, Add and Mul on them (one IEEE single operation per float, never
// fused), and three hooks for the work around the sums, each returning how
// much it did (the plain loops here do the rest):
//   DecodeRows<T, C>(rows, from, to, width, decoder, line): decodes all
//     kWidth rows from pixel `from` on, and returns where it stopped (it may
//     stop short of `to`, never past it)
//   ScatterBlock<C, kBlock>(sums, x, count, out): stores the sums of a
//     whole block of outputs as ScatterSums does, or returns false
//   EncodePlain<T>(in, count, out, max) -> samples
//   EncodeStraight<T, C>(in, count, out, max) -> samples
//
// The sums: every output value is sum over k of w[k] * in[k], each product
// rounded, added in tap order to a sum that starts at +0, whatever the
// path; a path only computes more of these sums at once. A sum can never be
// -0 (x + -x is +0 when rounding to nearest), so a tap of weight 0 beyond an
// output's own count adds exactly nothing.
#ifndef WFHOST_PASS_LOOPS_H
#define WFHOST_PASS_LOOPS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "passes.h"
#include "weight_table.h"

namespace wfhost {
namespace {

// The decoded line for C channels holds kWidth source rows side by side
// (as many as a register has lanes), channel by channel, so that one
// register holds one channel of one pixel in every row: pixel x, channel c
// of row g is at x * C * kWidth + c * kWidth + g.

// Decodes pixels [from, to) of one source row into row slot g of the line,
// pixel `from` going to `at`: colour premultiplied by alpha.
template <typename T, int C, int G>
void DecodeRow(const T *in, int from, int to, float *at, int g, const SampleDecoder &decoder) {
    constexpr bool kAlpha = C == 2 || C == 4;
    constexpr int P = C * G;
    in += static_cast<std::size_t>(from) * C;
    float *out = at + g;
    for (int x = from; x < to; ++x, in += C, out += P) {
        if constexpr (!kAlpha) {
            for (int c = 0; c < C; ++c) {
                out[c * G] = decoder.toWorking[in[c]];
            }
        } else {
            const float alpha = static_cast<float>(in[C - 1]) * decoder.scale;
            out[(C - 1) * G] = alpha;
            for (int c = 0; c < C - 1; ++c) {
                out[c * G] = decoder.toWorking[in[c]] * alpha;
            }
        }
    }
}

// Outputs filtered together: enough independent sums in flight to keep the
// adders busy, few enough to stay in registers.
template <class L, int C>
constexpr int kOutputsAtOnce = L::kWidth == 1 ? 1
                               : C == 1       ? 8
                               : C == 2       ? 4
                                              : 2;

// The sums of kBlock outputs from x on, P floats each, into sums; the line
// holds source pixels from `base` on.
template <class L, int C, int kBlock>
inline void SumTaps(const float *line, int base, const WeightTable &table, int x, int taps,
                    float *sums) {
    constexpr int G = L::kWidth;
    constexpr int P = C * G;
    typename L::Reg acc[static_cast<std::size_t>(kBlock)][static_cast<std::size_t>(C)];
    const float *weights[static_cast<std::size_t>(kBlock)];
    const float *in[static_cast<std::size_t>(kBlock)];
    for (int b = 0; b < kBlock; ++b) {
        const auto slot = static_cast<std::size_t>(x + b);
        for (int c = 0; c < C; ++c) {
            acc[b][c] = L::Zero();
        }
        weights[b] = table.row32(x + b);
        in[b] = line + static_cast<std::size_t>(table.first[slot] - base) * P;
    }
    for (int k = 0; k < taps; ++k) {
        for (int b = 0; b < kBlock; ++b) {
            const typename L::Reg w = L::Splat(weights[b][k]);
            const float *at = in[b] + k * P;
            for (int c = 0; c < C; ++c) {
                acc[b][c] = L::Add(acc[b][c], L::Mul(w, L::Load(at + c * G)));
            }
        }
    }
    for (int b = 0; b < kBlock; ++b) {
        for (int c = 0; c < C; ++c) {
            L::Store(sums + b * P + c * G, acc[b][c]);
        }
    }
}

// Outputs [x, x + n) of each of `count` rows from their sums.
template <int C, int G>
inline void ScatterSums(const float *sums, int n, int x, int count, float *const *out) {
    constexpr int P = C * G;
    for (int g = 0; g < count; ++g) {
        float *row = out[g] + static_cast<std::size_t>(x) * C;
        for (int b = 0; b < n; ++b) {
            for (int c = 0; c < C; ++c) {
                row[b * C + c] = sums[b * P + c * G + g];
            }
        }
    }
}

// Source pixels decoded a piece at a time just ahead of the outputs that
// read them, into a window of the line that stays in the nearest caches:
// the window holds pixels [base, decoded), and slides along the line.
template <class L, typename T, int C>
class LineDecoder {
public:
    static constexpr int kPixelFloats = C * L::kWidth;
    static constexpr int kPiece = LinePiece(kPixelFloats);

    LineDecoder(const std::uint8_t *const *rows, int count, const WeightTable &table,
                const SampleDecoder &decoder, float *line)
        : count_(count), width_(table.srcSize),
          window_(LineWindow(table.srcSize, table.stride, kPixelFloats)), decoder_(decoder),
          line_(line) {
        for (int g = 0; g < L::kWidth; ++g) {
            // Slots past `count` repeat the first row: filtered, not kept.
            in_[static_cast<std::size_t>(g)] = reinterpret_cast<const T *>(rows[g < count ? g : 0]);
        }
    }

    const float *line() const { return line_; }
    int base() const { return base_; }

    // Makes pixels [from, end) readable; end is at most the line's width.
    void decode(int from, int end) {
        if (from < base_) {
            // Outputs that start further left than one before them (no
            // table of ours does): decode again from there.
            base_ = from;
            decoded_ = from;
        }
        while (decoded_ < end) {
            if (decoded_ + kPiece - base_ > window_) {
                slideTo(from);
            }
            const int to = std::min({width_, decoded_ + kPiece, base_ + window_});
            float *at = line_ + static_cast<std::size_t>(decoded_ - base_) * kPixelFloats;
            const int done = L::template DecodeRows<T, C>(in_, decoded_, to, width_, decoder_, at);
            for (int g = 0; g < count_; ++g) {
                const int first = std::min(done, to);
                DecodeRow<T, C, L::kWidth>(
                    in_[static_cast<std::size_t>(g)], first, to,
                    at + static_cast<std::size_t>(first - decoded_) * kPixelFloats, g, decoder_);
            }
            decoded_ = to;
        }
    }

private:
    void slideTo(int from) {
        std::copy(line_ + static_cast<std::size_t>(from - base_) * kPixelFloats,
                  line_ + static_cast<std::size_t>(decoded_ - base_) * kPixelFloats, line_);
        base_ = from;
    }

    const T *in_[static_cast<std::size_t>(L::kWidth)];
    int count_;
    int width_;
    int window_;
    const SampleDecoder &decoder_;
    float *line_;
    int base_ = 0;
    int decoded_ = 0;
};

template <class L, typename T, int C>
void FilterSourceRows(const std::uint8_t *const *rows, int count, const WeightTable &table,
                      const SampleDecoder &decoder, float *const *out, float *line) {
    constexpr int G = L::kWidth;
    constexpr int kBlock = kOutputsAtOnce<L, C>;
    LineDecoder<L, T, C> source(rows, count, table, decoder, line);
    float sums[static_cast<std::size_t>(kBlock * C * G)];
    const int outputs = table.dstSize;
    int x = 0;
    for (; x + kBlock <= outputs; x += kBlock) {
        int taps = 0;
        int first = table.first[static_cast<std::size_t>(x)];
        int last = first;
        for (int b = 0; b < kBlock; ++b) {
            const auto slot = static_cast<std::size_t>(x + b);
            taps = std::max(taps, table.count[slot]);
            first = std::min(first, table.first[slot]);
            last = std::max(last, table.first[slot]);
        }
        if (last + taps > table.srcSize) {
            // Near the end of the line, where the longest count would
            // reach past it: the rest one output at a time, each with its
            // own count.
            break;
        }
        source.decode(first, last + taps);
        SumTaps<L, C, kBlock>(source.line(), source.base(), table, x, taps, sums);
        if (!L::template ScatterBlock<C, kBlock>(sums, x, count, out)) {
            ScatterSums<C, G>(sums, kBlock, x, count, out);
        }
    }
    for (; x < outputs; ++x) {
        const int first = table.first[static_cast<std::size_t>(x)];
        const int taps = table.count[static_cast<std::size_t>(x)];
        source.decode(first, first + taps);
        SumTaps<L, C, 1>(source.line(), source.base(), table, x, taps, sums);
        ScatterSums<C, G>(sums, 1, x, count, out);
    }
}

// sum[i] = the sum over k of weights[k] * rows[k][from + i], for i below
// `length`. The columns go in blocks of eight registers that stay in
// registers across all the taps, so the sums never travel to memory and
// back between taps.
template <class L>
void SumRows(const float *weights, const float *const *rows, int taps, std::size_t from,
             std::size_t length, float *sum) {
    std::size_t i = 0;
    if constexpr (L::kWidth > 1) {
        constexpr auto kLanes = static_cast<std::size_t>(L::kWidth);
        constexpr std::size_t kRegs = 8;
        for (; i + kRegs * kLanes <= length; i += kRegs * kLanes) {
            typename L::Reg acc[kRegs];
            for (auto &a : acc) {
                a = L::Zero();
            }
            for (int k = 0; k < taps; ++k) {
                const typename L::Reg w = L::Splat(weights[k]);
                const float *in = rows[k] + from + i;
                for (std::size_t j = 0; j < kRegs; ++j) {
                    acc[j] = L::Add(acc[j], L::Mul(w, L::Load(in + j * kLanes)));
                }
            }
            for (std::size_t j = 0; j < kRegs; ++j) {
                L::Store(sum + i + j * kLanes, acc[j]);
            }
        }
        for (; i + kLanes <= length; i += kLanes) {
            typename L::Reg acc = L::Zero();
            for (int k = 0; k < taps; ++k) {
                acc = L::Add(acc, L::Mul(L::Splat(weights[k]), L::Load(rows[k] + from + i)));
            }
            L::Store(sum + i, acc);
        }
    }
    for (; i < length; ++i) {
        float acc = 0.0F;
        for (int k = 0; k < taps; ++k) {
            acc += weights[k] * rows[k][from + i];
        }
        sum[i] = acc;
    }
}

// Working values to samples of type T: colour clamped to 0..1 and rounded
// (or the nearest code in linear light); with alpha, colour divided by the
// clamped alpha first, and 0 where alpha's code is 0.
template <class L, typename T, int C>
void EncodeRow(const float *in, std::size_t pixels, T *out, const SampleEncoder &encoder) {
    constexpr bool kAlpha = C == 2 || C == 4;
    const std::size_t samples = pixels * C;
    const float max = encoder.maxValue;
    if constexpr (!kAlpha) {
        std::size_t i = encoder.linear ? 0 : L::template EncodePlain<T>(in, samples, out, max);
        for (; i < samples; ++i) {
            out[i] = static_cast<T>(encoder.quantise(in[i]));
        }
    } else {
        std::size_t i =
            encoder.linear ? 0 : L::template EncodeStraight<T, C>(in, samples, out, max);
        for (; i < samples; i += C) {
            const float alpha = std::clamp(in[i + C - 1], 0.0F, 1.0F);
            const auto alphaCode = static_cast<unsigned>(alpha * max + 0.5F);
            out[i + C - 1] = static_cast<T>(alphaCode);
            for (std::size_t c = 0; c + 1 < C; ++c) {
                out[i + c] =
                    static_cast<T>(alphaCode == 0 ? 0U : encoder.quantise(in[i + c] / alpha));
            }
        }
    }
}

// The band's columns a piece at a time, each piece through every output
// row of the band before the next: the pieces of the working rows that a
// band reads stay in the nearest caches while the several output rows
// that read each of them do, where whole rows would each come from memory.
template <class L, typename T, int C>
void FilterOutputRows(int begin, int end, int width, const WeightTable &table,
                      const float *const *window, int windowFirst, std::uint8_t *out, float *sum,
                      const SampleEncoder &encoder) {
    constexpr std::size_t kPiecePixels = 32 * static_cast<std::size_t>(L::kWidth);
    const auto pixels = static_cast<std::size_t>(width);
    const std::size_t rowLength = pixels * C;
    for (std::size_t x = 0; x < pixels; x += kPiecePixels) {
        const std::size_t n = std::min(kPiecePixels, pixels - x);
        T *samples = reinterpret_cast<T *>(out) + x * C;
        for (int y = begin; y < end; ++y, samples += rowLength) {
            const auto slot = static_cast<std::size_t>(y);
            SumRows<L>(table.row32(y), window + (table.first[slot] - windowFirst),
                       table.count[slot], x * C, n * C, sum);
            EncodeRow<L, T, C>(sum, n, samples, encoder);
        }
    }
}

template <class L, typename T, int C>
HorizontalFilter MakeHorizontal() {
    return {L::kWidth, C * L::kWidth, &FilterSourceRows<L, T, C>};
}

template <class L, typename T>
std::array<HorizontalFilter, 4> HorizontalFor() {
    return {MakeHorizontal<L, T, 1>(), MakeHorizontal<L, T, 2>(), MakeHorizontal<L, T, 3>(),
            MakeHorizontal<L, T, 4>()};
}

template <class L, typename T>
std::array<VerticalFilter, 4> VerticalFor() {
    return {&FilterOutputRows<L, T, 1>, &FilterOutputRows<L, T, 2>, &FilterOutputRows<L, T, 3>,
            &FilterOutputRows<L, T, 4>};
}

template <class L>
PassSet MakePassSet() {
    return {{HorizontalFor<L, std::uint8_t>(), HorizontalFor<L, std::uint16_t>()},
            {VerticalFor<L, std::uint8_t>(), VerticalFor<L, std::uint16_t>()}};
}

// Lanes without hooks: every sample by the plain loops.
struct NoHooks {
    template <typename T, int C>
    static int DecodeRows(const T *const *, int from, int, int, const SampleDecoder &, float *) {
        return from;
    }
    template <int C, int kBlock>
    static bool ScatterBlock(const float *, int, int, float *const *) {
        return false;
    }
    template <typename T>
    static std::size_t EncodePlain(const float *, std::size_t, T *, float) {
        return 0;
    }
    template <typename T, int C>
    static std::size_t EncodeStraight(const float *, std::size_t, T *, float) {
        return 0;
    }
};

} // namespace
} // namespace wfhost

#endif
