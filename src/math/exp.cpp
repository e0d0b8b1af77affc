// Correctly rounded exp.
//
// x = k ln2/N + r with |r| <= ln2/(2N) (N = kExpSteps), so that
// exp(x) = 2^(k div N) 2^((k mod N)/N) exp(r), from a table of 2^(j/N).
//
// The fast path works in double-double to within 2^-68.4 (kExpFastError,
// derived by tools/math-proofs) and ends in a rounding test; when the test
// cannot tell which double is nearest, about once in 16,000 calls, the
// accurate path works in triple-double to within 2^-134.3 (derived likewise)
// and ends in a rounding test too, to the subnormal grid where the result is
// that small; the exact fallback (exact.cpp) decides what that leaves.
#include <cmath>
#include <cstdint>

#include "accurate.h"
#include "build_options.h"
#include "correctly_rounded.h"
#include "exact.h"
#include "expansions.h"
#include "internal.h"
#include "polynomials.h"
#include "tables.h"

namespace windowfuncs::math {
namespace {

using tables::kExp2;
using tables::kExpSteps;

constexpr int kStepBits = 8; // log2(kExpSteps)
static_assert(kExpSteps == 1 << kStepBits);

// Beyond these exp(x) rounds to +inf and to +0 (polynomials.h).
constexpr double kOverflowAbove = polynomials::kExpOverflowAbove;
constexpr double kZeroBelow = polynomials::kExpZeroBelow;

// Within (kFastLow, kFastHigh) the fast path applies (polynomials.h).
constexpr double kFastLow = polynomials::kExpFastLow;
constexpr double kFastHigh = polynomials::kExpFastHigh;

constexpr double kIntegerShift = 0x1.8p52;
// Adding 1.5 * 2^27 rounds a double below 2^-9 in magnitude to a multiple of
// 2^-25.
constexpr double kGridShift = 0x1.8p27;

struct Steps {
    double count;
    std::int32_t k;
};

inline Steps NearestSteps(double x) {
    const double shifted = x * tables::kExpStepsPerUnit + kIntegerShift;
    const auto low = static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(shifted));
    return {shifted - kIntegerShift, static_cast<std::int32_t>(low)};
}

// 2^e for -1022 <= e <= 1023.
inline double PowerOfTwo(int e) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(e + 1023) << 52);
}

// v 2^e, exact while the result is normal; e up to 1024.
inline double Scale(double v, int e) {
    if (e > 1023) {
        return v * 0x1p1023 * 2.0;
    }
    return v * PowerOfTwo(e);
}

struct FastResult {
    DoubleDouble value; // of exp(x) / 2^exponent; value.hi is that when decided
    int exponent;
    bool decided;
};

// exp(x) / 2^exponent for kFastLow < x < kFastHigh, between 0.998 and 2.003,
// to within kFastError. The step count is below 2^18 there.
inline FastResult FastExpOf(double x) {
    const Steps steps = NearestSteps(x);
    const auto j = static_cast<std::uint32_t>(steps.k) & (kExpSteps - 1);
    const tables::ExpEntry &entry = kExp2[j];
    const double hi = entry.parts.hi;
    const double mid = entry.parts.mid;
    const double nearest = entry.nearest;
    const double *step = tables::kExpStepFast;
    // r = rh + rl, with rh a multiple of 2^-25 (16 bits at most): x - k L1
    // is exact, and so are rh and r0 - rh.
    const double r0 = x - steps.count * step[0];
    const double p2 = steps.count * step[1];
    const double r = r0 - p2;
    const double rh = (r0 + kGridShift) - kGridShift;
    const double rl = (r0 - rh) - p2;
    // T (exp(r) - 1 - r) = T r^2 q(r).
    const double *c = polynomials::kExpFastTail;
    const double r2 = r * r;
    const double q = (c[0] + r * c[1]) + r2 * (c[2] + r * c[3]);
    const double tail = (nearest * r2) * q;
    // T (1 + r) + that, with T = hi + mid: 1 + rh has 26 bits at most and hi
    // 27, so hi (1 + rh) is exact.
    const double onePlus = 1.0 + rh;
    const double lo = (mid * onePlus + nearest * rl) + tail;
    const DoubleDouble y = FastTwoSum(hi * onePlus, lo);
    return {y, steps.k >> kStepBits, RoundsToHeadScaled(y, polynomials::kExpFastRoundingFactor)};
}

// exp(x) / 2^exponent, for kZeroBelow < x <= kOverflowAbove.
detail::AccurateApproximation AccurateExpOf(double x) {
    const Steps steps = NearestSteps(x);
    const auto j = static_cast<std::uint32_t>(steps.k) & (kExpSteps - 1);
    const int exponent = steps.k >> kStepBits;
    const double k = steps.count;
    const double *step = tables::kExpStepPrecise;
    // r = x - k L with L in four parts, the products of k with the first
    // three exact: an absolute error of 2^-150.8 (tools/math-proofs).
    const double r0 = x - k * step[0];
    const DoubleDouble a = TwoSum(r0, -(k * step[1]));
    const DoubleDouble b = TwoSum(a.hi, -(k * step[2]));
    const DoubleDouble c = TwoSum(a.lo, b.lo);
    const TripleDouble r = Renormalize(b.hi, c.hi, c.lo - k * step[3]);
    const TripleDouble expR =
        Polynomial(r, accurate::kExp, accurate::kExpTerms, accurate::kExpFirstDoubleDouble,
                   accurate::kExpFirstDouble);
    const TripleDouble &t = kExp2[j].parts;
    const TripleDouble power = Renormalize(t.hi, t.mid, t.lo);
    return {Multiply(power, expR), exponent};
}

// Everything but the fast path: NaNs, infinities, results that overflow,
// underflow or are subnormal, and the accurate path, which ends in a
// rounding test too; what it cannot decide goes to the exact fallback.
// exactOnly skips the accurate path (WINDOWFUNCS_MATH_EXACT_PATH, and the
// tests of the fallback).
WINDOWFUNCS_COLD double ExpSlow(double x, bool exactOnly) {
    if (!(x > kZeroBelow)) {
        return x != x ? x + x : 0.0; // a NaN stays one; -inf and below give +0
    }
    if (x > kOverflowAbove) {
        return HUGE_VAL;
    }
    if (exactOnly) {
        return detail::ExactExpValue(x);
    }
    const detail::AccurateApproximation result = AccurateExpOf(x);
    const TripleDouble &y = result.value;
    const int e = result.exponent;
    if (e > -1022 || (e == -1022 && y.hi >= 1.0)) {
        const Decision rounded = RoundTripleDouble(y);
        return rounded.decided ? Scale(rounded.value, e) : detail::ExactExpValue(x);
    }
    // A subnormal result, or the smallest normal: round y 2^(e + 1074), below
    // 2^52, to an integer n, then n 2^-1074 is exact. The sum 2^52 + y 2^(e +
    // 1074), held to within kExpSubnormalError of a unit (polynomials.h), is
    // rounded to the doubles from 2^52 to 2^53, which are the integers there,
    // by the same rounding test. y.hi 2^(e + 1074) is exact, and so are the
    // other two products unless they fall below 2^-1022.
    const double scale = PowerOfTwo(e + 1074);
    const double shift = 0x1p52;
    const DoubleDouble top = TwoSum(shift, y.hi * scale);
    const TripleDouble rest = Renormalize(top.lo, y.mid * scale, y.lo * scale);
    const DoubleDouble sum = FastTwoSum(top.hi, rest.hi + rest.mid);
    if (!RoundsToHeadScaled(sum, polynomials::kAccurateRoundingFactor)) {
        return detail::ExactExpValue(x);
    }
    return (sum.hi - shift) * 0x1p-1074;
}

template <bool kFastPath>
double ExpOf(double x) {
    if constexpr (kFastPath && WINDOWFUNCS_MATH_EXACT_PATH == 0) {
        if (x > kFastLow && x < kFastHigh) {
            const FastResult fast = FastExpOf(x);
            if (fast.decided) {
                return fast.value.hi * PowerOfTwo(fast.exponent);
            }
        }
    }
    return ExpSlow(x, WINDOWFUNCS_MATH_EXACT_PATH != 0);
}

} // namespace

double Exp(double x) {
    return ExpOf<WINDOWFUNCS_MATH_FAST_PATH != 0>(x);
}

namespace detail {

FastApproximation FastExp(double x) {
    FastApproximation result;
    if (!(x > kFastLow && x < kFastHigh)) {
        return result;
    }
    const FastResult fast = FastExpOf(x);
    const double scale = PowerOfTwo(fast.exponent);
    result.taken = true;
    result.decided = fast.decided;
    result.value = {fast.value.hi * scale, fast.value.lo * scale};
    result.bound = polynomials::kExpFastError * scale;
    return result;
}

AccurateApproximation AccurateExpValue(double x) {
    return AccurateExpOf(x);
}

double AccurateExp(double x) {
    return ExpOf<false>(x);
}

double ExactExp(double x) {
    return ExpSlow(x, true);
}

} // namespace detail

} // namespace windowfuncs::math
