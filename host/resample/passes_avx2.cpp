// The passes eight floats at a time with AVX2, for the processors that have
// it (chosen at run time; the build itself targets any x86-64). Only the
// functions of this file are compiled for AVX2, and all of them have
// internal linkage but the one that hands out the set: nothing here can be
// picked by the linker for code that an older processor runs. AVX2 brings
// no fused multiply-add (that is FMA, not asked for here), so each product
// and each sum is rounded on its own exactly as on the other paths.
#include "passes.h"

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "pass_loops.h"

#include "pass_encode_sse2.h"

namespace wfhost {
namespace {

// Eight working values from the eight bytes in the low half of `bytes`:
// code / max, which is what the decoder's table holds for every 8- and
// 16-bit code without linear light (the table rounds code / max from
// double to float; dividing in float rounds the same quotient once, and
// the two agree for every code, as the passes test checks).
inline __m256 Working(__m128i bytes, __m256 max) {
    return _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)), max);
}

// The 16 bytes from `at` of each of eight rows as 16 columns of eight
// bytes, one byte a row: column j is the low (j even) or high half of
// columns[j / 2].
inline void Transpose8x16(const std::uint8_t *const *rows, std::size_t at, __m128i *columns) {
    __m128i pairs[8]; // rows 2i and 2i + 1: bytes 0-7, then 8-15
    for (int i = 0; i < 4; ++i) {
        const __m128i even = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[2 * i] + at));
        const __m128i odd =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[2 * i + 1] + at));
        pairs[2 * i] = _mm_unpacklo_epi8(even, odd);
        pairs[2 * i + 1] = _mm_unpackhi_epi8(even, odd);
    }
    __m128i quads[8]; // rows 0-3, then 4-7: four columns each
    for (int half = 0; half < 2; ++half) {
        const __m128i *p = pairs + 4 * half;
        quads[4 * half] = _mm_unpacklo_epi16(p[0], p[2]);
        quads[4 * half + 1] = _mm_unpackhi_epi16(p[0], p[2]);
        quads[4 * half + 2] = _mm_unpacklo_epi16(p[1], p[3]);
        quads[4 * half + 3] = _mm_unpackhi_epi16(p[1], p[3]);
    }
    for (int i = 0; i < 4; ++i) {
        columns[2 * i] = _mm_unpacklo_epi32(quads[i], quads[4 + i]);
        columns[2 * i + 1] = _mm_unpackhi_epi32(quads[i], quads[4 + i]);
    }
}

inline __m128i Column(const __m128i *columns, int j) {
    const __m128i pair = columns[j / 2];
    return (j & 1) != 0 ? _mm_unpackhi_epi64(pair, pair) : pair;
}

// rows[j] holds value j of eight source rows; afterwards rows[g] holds
// values 0 to 7 of source row g.
inline void Transpose8x8(__m256 *rows) {
    __m256 pairs[8];
    for (int i = 0; i < 4; ++i) {
        pairs[2 * i] = _mm256_unpacklo_ps(rows[2 * i], rows[2 * i + 1]);
        pairs[2 * i + 1] = _mm256_unpackhi_ps(rows[2 * i], rows[2 * i + 1]);
    }
    __m256 quads[8];
    for (int half = 0; half < 2; ++half) {
        const __m256 *p = pairs + 4 * half;
        quads[4 * half] = _mm256_shuffle_ps(p[0], p[2], 0x44);
        quads[4 * half + 1] = _mm256_shuffle_ps(p[0], p[2], 0xEE);
        quads[4 * half + 2] = _mm256_shuffle_ps(p[1], p[3], 0x44);
        quads[4 * half + 3] = _mm256_shuffle_ps(p[1], p[3], 0xEE);
    }
    for (int i = 0; i < 4; ++i) {
        rows[i] = _mm256_permute2f128_ps(quads[i], quads[4 + i], 0x20);
        rows[4 + i] = _mm256_permute2f128_ps(quads[i], quads[4 + i], 0x31);
    }
}

struct Avx2Lanes {
    using Reg = __m256;
    static constexpr int kWidth = 8;
    static Reg Zero() { return _mm256_setzero_ps(); }
    static Reg Load(const float *at) { return _mm256_loadu_ps(at); }
    static void Store(float *at, Reg v) { _mm256_storeu_ps(at, v); }
    static Reg Splat(float v) { return _mm256_set1_ps(v); }
    static Reg Add(Reg a, Reg b) { return _mm256_add_ps(a, b); }
    static Reg Mul(Reg a, Reg b) { return _mm256_mul_ps(a, b); }

    // 8-bit samples without linear light, 16 bytes of each row at a time:
    // byte i of the eight rows is one column, whose eight values land
    // together 8 * i floats after the line's pixel 0 (the line's layout,
    // whatever C is); `line` is where pixel `from` goes.
    template <typename T, int C>
    static int DecodeRows(const T *const *rows, int from, int to, int width,
                          const SampleDecoder &decoder, float *line) {
        if constexpr (sizeof(T) != 1) {
            (void)rows, (void)to, (void)width, (void)decoder, (void)line;
            return from;
        } else {
            if (decoder.linear) {
                return from;
            }
            const __m256 max = _mm256_set1_ps(decoder.maxValue);
            const __m256 scale = _mm256_set1_ps(decoder.scale);
            (void)width;
            // Whole pieces of 16 bytes before `to`: the line may end there.
            const auto end = static_cast<std::size_t>(to) * C;
            auto at = static_cast<std::size_t>(from) * C;
            for (; at + 16 <= end; at += 16) {
                __m128i columns[8];
                Transpose8x16(rows, at, columns);
                float *out = line + (at - static_cast<std::size_t>(from) * C) * 8;
                if constexpr (C == 1 || C == 3) {
                    for (int j = 0; j < 16; ++j) {
                        _mm256_storeu_ps(out + j * 8, Working(Column(columns, j), max));
                    }
                } else {
                    for (int pixel = 0; pixel < 16; pixel += C) {
                        const __m256 alpha = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(
                                                               Column(columns, pixel + C - 1))),
                                                           scale);
                        _mm256_storeu_ps(out + (pixel + C - 1) * 8, alpha);
                        for (int c = 0; c < C - 1; ++c) {
                            _mm256_storeu_ps(
                                out + (pixel + c) * 8,
                                _mm256_mul_ps(Working(Column(columns, pixel + c), max), alpha));
                        }
                    }
                }
            }
            return static_cast<int>(at / C);
        }
    }
    // The kBlock * C sums of each row (six or eight floats) are next to
    // each other in its working row: a transpose gives each row its own.
    template <int C, int kBlock>
    static bool ScatterBlock(const float *sums, int x, int count, float *const *out) {
        constexpr int kValues = C * kBlock;
        static_assert(kValues == 6 || kValues == 8);
        __m256 rows[8];
        for (int j = 0; j < 8; ++j) {
            // Value j is output j / C, channel j % C, found at sums + 8 * j
            // (the sums' layout: output, then channel, then row).
            rows[j] = j < kValues ? _mm256_loadu_ps(sums + 8 * j) : _mm256_setzero_ps();
        }
        Transpose8x8(rows);
        for (int g = 0; g < count; ++g) {
            float *at = out[g] + static_cast<std::size_t>(x) * C;
            if constexpr (kValues == 8) {
                _mm256_storeu_ps(at, rows[g]);
            } else {
                _mm_storeu_ps(at, _mm256_castps256_ps128(rows[g]));
                _mm_storel_pi(reinterpret_cast<__m64 *>(at + 4), _mm256_extractf128_ps(rows[g], 1));
            }
        }
        return true;
    }
    template <typename T>
    static std::size_t EncodePlain(const float *in, std::size_t count, T *out, float max) {
        return EncodePlainSse2(in, count, out, max);
    }
    template <typename T, int C>
    static std::size_t EncodeStraight(const float *in, std::size_t count, T *out, float max) {
        return EncodeStraightSse2<T, C>(in, count, out, max);
    }
};

} // namespace

const PassSet &Avx2Passes() {
    static const PassSet passes = MakePassSet<Avx2Lanes>();
    return passes;
}

} // namespace wfhost

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
