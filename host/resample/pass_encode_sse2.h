// The output side of the vertical pass four samples at a time with SSE2,
// as hooks for the Lanes of the SIMD paths (pass_loops.h). The results are
// those of EncodeRow's plain loops, sample for sample. Included by the
// paths' sources only, after pass_loops.h; unnamed namespace like it.
#ifndef WFHOST_PASS_ENCODE_SSE2_H
#define WFHOST_PASS_ENCODE_SSE2_H

#include <cstddef>
#include <cstdint>
#include <emmintrin.h>

namespace wfhost {
namespace {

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

// Codes for samples that carry no alpha.
template <typename T>
std::size_t EncodePlainSse2(const float *in, std::size_t count, T *out, float max) {
    const __m128 scale = _mm_set1_ps(max);
    return PackCodes(count, out,
                     [&](std::size_t at) { return Codes(_mm_loadu_ps(in + at), scale); });
}

// Codes for whole pixels of C = 2 or 4 channels: alpha clamped and
// quantised; colour divided by the clamped alpha and quantised, or 0 where
// alpha's code is 0.
template <typename T, int C>
std::size_t EncodeStraightSse2(const float *in, std::size_t count, T *out, float max) {
    // Each lane's own pixel's alpha, and which lanes hold alpha.
    constexpr int kAlphaOf = C == 4 ? _MM_SHUFFLE(3, 3, 3, 3) : _MM_SHUFFLE(3, 3, 1, 1);
    const __m128 alphaLanes =
        _mm_castsi128_ps(C == 4 ? _mm_set_epi32(-1, 0, 0, 0) : _mm_set_epi32(-1, 0, -1, 0));
    const __m128 scale = _mm_set1_ps(max);
    return PackCodes(count, out, [&](std::size_t at) {
        const __m128 v = _mm_loadu_ps(in + at);
        const __m128 alpha = _mm_max_ps(
            _mm_min_ps(_mm_shuffle_ps(v, v, kAlphaOf), _mm_set1_ps(1.0F)), _mm_setzero_ps());
        const __m128 straight = _mm_or_ps(_mm_and_ps(alphaLanes, alpha),
                                          _mm_andnot_ps(alphaLanes, _mm_div_ps(v, alpha)));
        const __m128i codes = Codes(straight, scale);
        const __m128i alphaCodes = _mm_shuffle_epi32(codes, kAlphaOf);
        return _mm_andnot_si128(_mm_cmpeq_epi32(alphaCodes, _mm_setzero_si128()), codes);
    });
}

} // namespace
} // namespace wfhost

#endif
