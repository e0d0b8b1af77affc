// The passes four floats at a time with SSE2, which every x86-64
// processor has.
#include "passes.h"

#include <emmintrin.h>

#include "pass_loops.h"

#include "pass_encode_sse2.h"

namespace wfhost {
namespace {

// Unaligned loads and stores matter here: SumTaps reads at any multiple of four floats from a line
// whose alignment nothing guarantees.
struct Sse2Lanes {
    using Reg = __m128;
    static constexpr int kWidth = 4;
    static Reg Zero() { return _mm_setzero_ps(); }
    static Reg Load(const float *at) { return _mm_loadu_ps(at); }
    static void Store(float *at, Reg v) { _mm_storeu_ps(at, v); }
    static Reg Splat(float v) { return _mm_set1_ps(v); }
    static Reg Add(Reg a, Reg b) { return _mm_add_ps(a, b); }
    static Reg Mul(Reg a, Reg b) { return _mm_mul_ps(a, b); }

    template <typename T, int C>
    static int DecodeRows(const T *const *, int from, int, int, const SampleDecoder &, float *) {
        // Nothing decoded, so LineDecoder::decode runs DecodeRow over the whole piece for each row
        // below its count.
        return from;
    }
    template <int C, int kBlock>
    static bool ScatterBlock(const float *, int, int, float *const *) {
        // False makes FilterSourceRows copy the block out through ScatterSums.
        return false;
    }
    template <typename T>
    static std::size_t EncodePlain(const float *in, std::size_t count, T *out, float max) {
        return EncodePlainSse2(in, count, out, max);
    }
    // EncodeRow resumes at the returned sample and steps by C, so the result must be a multiple of
    // C.
    template <typename T, int C>
    static std::size_t EncodeStraight(const float *in, std::size_t count, T *out, float max) {
        return EncodeStraightSse2<T, C>(in, count, out, max);
    }
};

} // namespace

const PassSet &Sse2Passes() {
    // Built on the first call; the reference stays valid afterwards.
    static const PassSet passes = MakePassSet<Sse2Lanes>();
    return passes;
}

} // namespace wfhost
