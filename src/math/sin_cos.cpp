// Correctly rounded sin and cos.
//
// Both reduce |x| = k s + r with the step s = pi/N (N = kSinCosSteps) and
// |r| <= s/2, and evaluate sin(k s + r) = sin(j s) cos(r) + cos(j s) sin(r)
// from a table of sin(j s) and cos(j s), j = k mod N, the sign flipping with
// every odd multiple of pi. cos(x) is sin(x + pi/2): N/2 more steps.
//
// The fast path works in double-double to a relative error below 2^-66.4
// (kSinCosFastRelativeError, derived by tools/math-proofs) and ends in a
// rounding test; when the test cannot tell which double is nearest, about
// once in 4000 calls, the accurate path works in triple-double from an
// exact reduction to within 2^-131.2 of the result (2^-125.8 next to a zero
// of the function; derived likewise) and ends in a rounding test too; the
// exact fallback (exact.cpp) decides what that leaves.
#include <bit>
#include <cmath>
#include <cstdint>

#include "accurate.h"
#include "build_options.h"
#include "correctly_rounded.h"
#include "exact.h"
#include "expansions.h"
#include "internal.h"
#include "magnitude.h"
#include "polynomials.h"
#include "tables.h"

namespace windowfuncs::math {
namespace {

using tables::kSinCos;
using tables::kSinCosSteps;

constexpr int kSinCosLog2Steps = 8;
static_assert(kSinCosSteps == 1 << kSinCosLog2Steps);
constexpr std::uint32_t kStepMask = 2 * kSinCosSteps - 1; // a full turn
constexpr std::uint32_t kQuarterTurn = kSinCosSteps / 2;

// Below this the step count stays under 2^27 and the fast reduction is exact.
constexpr double kFastLimit = 0x1p20;

// The fast path's bound on its relative error (polynomials.h): the worst
// terms, each about 2^-67.7 of the result where j = 1 and |r| = s/2, are the
// rounding of sin(j s) (cos r - 1), of the polynomial of sin r - r, and of
// the sum of the small terms.
constexpr double kFastRelativeError = polynomials::kSinCosFastRelativeError;

// Adding 1.5 * 2^52 rounds a double below 2^51 in magnitude to an integer,
// whose low bits are then the low bits of the sum's significand.
constexpr double kIntegerShift = 0x1.8p52;

// Adding 1.5 * 2^19 rounds a double below 2^-7 in magnitude to a multiple of
// 2^-33: a number of 26 significant bits at most.
constexpr double kGridShift = 0x1.8p19;

struct Steps {
    double count;          // the nearest integer to x / s, as a double
    std::uint32_t lowBits; // the same modulo 2^32
};

inline Steps NearestSteps(double x) {
    const double shifted = x * tables::kStepsPerRadian + kIntegerShift;
    return {shifted - kIntegerShift,
            static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(shifted))};
}

// sin r for r = x - k s near a zero of the function (j = 0), where the
// result is about r itself, so r must be right to 2^-70 of its own size: the
// smallest |r| for x below 2^20 is 2^-60.5 (x = 0x1.6c6cbc45dc8dep+5 against
// 29 pi/2), and five parts of s bring the absolute error to 2^-136.
inline DoubleDouble SinNearZero(double x, double k) {
    const double *s = tables::kStepPrecise;
    const double r0 = x - k * s[0];
    const DoubleDouble a = TwoSum(r0, -(k * s[1]));
    const DoubleDouble b = TwoSum(a.hi, -(k * s[2]));
    const DoubleDouble c = TwoSum(b.hi, -(k * s[3]));
    const double low = ((a.lo + b.lo) + c.lo) - k * s[4];
    const DoubleDouble r = TwoSum(c.hi, low);
    const double z = r.hi * r.hi;
    // sin r - r, to r^7: the next term is below 2^-77 of r.
    const double *sinC = polynomials::kSinFastTail;
    const double tail = r.hi * z * (sinC[0] + z * (sinC[1] + z * sinC[2]));
    return FastTwoSum(r.hi, r.lo + tail);
}

// sin(j s + r) for 0 < j < N, where the result is at least sin(s/2), so an
// absolute error of 2^-82 in r is enough. s is in three parts, the first two
// of 26 bits, so k s1 and k s2 are exact; x - k s1 is exact, and so is the
// next subtraction: x - k s1 and k s2 are multiples of 2^-60 (of 2^-59 from
// x = 2^-7 on; s2 ends no lower), and their difference is below 2^-7.3.
// C = cos(j s) has a 27-bit head and r a 26-bit head, so the largest
// product, C r, is exact too.
inline DoubleDouble SinAwayFromZero(double x, double k, const tables::SinCosEntry &entry) {
    const double *s = tables::kStepFast;
    const double t = (x - k * s[0]) - k * s[1];
    const double p3 = k * s[2];
    const double r = t - p3;
    const double rh = (r + kGridShift) - kGridShift;
    const double rl = (t - rh) - p3; // r = rh + rl, |rl| <= 2^-34
    const double r2 = r * r;
    const double r4 = r2 * r2;
    const double halfZ = -0.5 * (rh * rh); // exact
    const double w = rl * (rh + 0.5 * rl); // (r^2 - rh^2) / 2
    // cos r - 1 = halfZ - w + cosTail and sin r - r = sinTail, to 2^-72 of
    // the result.
    const double *cosC = polynomials::kCosFastTail;
    const double *sinC = polynomials::kSinFastTail;
    const double cosTail = r4 * (cosC[0] + r2 * cosC[1]);
    const double sh = entry.sine.hi;
    const double sm = entry.sine.lo;
    const double ch = entry.cosine.hi;
    const double cm = entry.cosine.lo;
    const double cf = ch + cm;
    // C sinTail, with C r^3 formed while the polynomial is.
    const double cSinTail = (cf * r * r2) * ((sinC[0] + r2 * sinC[1]) + r4 * sinC[2]);
    // S + C rh, exact; then S halfZ, rounded once, also kept out of the sum
    // of the small terms, whose largest, C sinTail, comes last.
    const DoubleDouble lead = FastTwoSum(sh, ch * rh);
    const DoubleDouble second = FastTwoSum(lead.hi, sh * halfZ);
    const double small = (sm + (cm * rh + cf * rl)) + (sm * halfZ - sh * w);
    const double lo = ((small + lead.lo) + (second.lo + sh * cosTail)) + cSinTail;
    return FastTwoSum(second.hi, lo);
}

struct FastResult {
    DoubleDouble value; // of the magnitude; value.hi is the result when decided
    bool decided;
    std::uint64_t sign;
};

// The sign bit of sin(q s): set for q s in [pi, 2 pi).
inline std::uint64_t SignOfSteps(std::uint32_t q) {
    return std::uint64_t{q & kSinCosSteps} << (63 - kSinCosLog2Steps);
}

inline double WithSign(double magnitude, std::uint64_t sign) {
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(magnitude) ^ sign);
}

inline DoubleDouble WithSign(const DoubleDouble &magnitude, std::uint64_t sign) {
    return {WithSign(magnitude.hi, sign), WithSign(magnitude.lo, sign)};
}

// |sin(x + offset s)| for 2^-27 <= x < kFastLimit, and its sign bit.
inline FastResult FastSinOfSteps(double x, std::uint32_t offset) {
    const Steps steps = NearestSteps(x);
    const std::uint32_t q = (steps.lowBits + offset) & kStepMask;
    const std::uint32_t j = q & (kSinCosSteps - 1);
    const DoubleDouble y =
        j == 0 ? SinNearZero(x, steps.count) : SinAwayFromZero(x, steps.count, kSinCos[j]);
    return {y, RoundsToHeadScaled(y, polynomials::kSinCosFastRoundingFactor), SignOfSteps(q)};
}

// Bits of N/pi: x = m 2^e needs those from weight 2^(8 - e) down, 288 of them
// (9 words), the higher ones adding only whole turns (multiples of 2N steps).
constexpr int kWindowWords = accurate::kReductionWords;
constexpr int kFractionBits = accurate::kReductionFractionBits; // below the binary point
static_assert(kFractionBits == 32 * kWindowWords - (kSinCosLog2Steps + 1));

struct ExactReduction {
    std::uint32_t steps; // modulo 2N
    TripleDouble r;
};

// The 53 bits of `words` (one integer, least significant word first) from
// bit `low` up; bits below bit 0 count as 0.
inline std::uint64_t BitsFrom(const std::uint32_t (&words)[kWindowWords + 2], int low) {
    const int shift = low < 0 ? -low : 0;
    const int from = low < 0 ? 0 : low;
    const auto word = [&](int i) -> std::uint64_t {
        return i < kWindowWords ? words[static_cast<std::size_t>(i)] : 0;
    };
    const int k = from >> 5;
    const int offset = from & 31;
    std::uint64_t bits = (word(k) | (word(k + 1) << 32)) >> offset;
    if (offset != 0) {
        bits |= word(k + 2) << (64 - offset);
    }
    return (bits << shift) & ((std::uint64_t{1} << 53) - 1);
}

// x = k s + r for any finite x >= 2^-27, with r to a relative error of about
// 2^-150: x times N/pi in integer arithmetic, from the bits of N/pi that
// matter, to 2^-226 steps.
inline ExactReduction ReduceExactly(double x) {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const int exponent = static_cast<int>(bits >> 52) - 1075;
    const std::uint64_t mantissa = (bits & 0xfffffffffffffu) | (std::uint64_t{1} << 52);
    const int first = tables::kStepsPerPiFirstWeight - 8 + exponent;
    const auto word = static_cast<std::size_t>(first >> 5);
    const int shift = first & 31;
    std::uint32_t window[kWindowWords]; // least significant first
    for (std::size_t i = 0; i < kWindowWords; ++i) {
        const std::uint32_t high = tables::kStepsPerPiBits[word + i];
        const std::uint32_t low = tables::kStepsPerPiBits[word + i + 1];
        window[kWindowWords - 1 - i] = shift == 0 ? high : (high << shift) | (low >> (32 - shift));
    }
    // product = mantissa * window, of which words 0 to 8 matter.
    std::uint32_t product[kWindowWords + 2] = {};
    const std::uint32_t factor[2] = {static_cast<std::uint32_t>(mantissa),
                                     static_cast<std::uint32_t>(mantissa >> 32)};
    for (std::size_t f = 0; f < 2; ++f) {
        std::uint64_t carry = 0;
        for (std::size_t i = 0; i < kWindowWords; ++i) {
            const std::uint64_t t = std::uint64_t{window[i]} * factor[f] + product[i + f] + carry;
            product[i + f] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        product[kWindowWords + f] = static_cast<std::uint32_t>(carry);
    }
    constexpr int kTopShift = kFractionBits - 32 * (kWindowWords - 1); // 23
    std::uint32_t steps = product[kWindowWords - 1] >> kTopShift;
    product[kWindowWords - 1] &= (std::uint32_t{1} << kTopShift) - 1;
    // Round to the nearest step: a fraction of one half or more becomes its
    // complement to 1, negated.
    const bool negative = (product[kWindowWords - 1] >> (kTopShift - 1)) != 0;
    if (negative) {
        steps += 1;
        std::uint64_t carry = 1;
        for (std::size_t i = 0; i < kWindowWords; ++i) {
            const std::uint64_t t = std::uint64_t{static_cast<std::uint32_t>(~product[i])} + carry;
            product[i] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        product[kWindowWords - 1] &= (std::uint32_t{1} << kTopShift) - 1;
    }
    // The fraction's leading 159 bits, as three doubles of 53.
    int top = -1;
    for (std::size_t i = kWindowWords; i-- > 0 && top < 0;) {
        if (product[i] != 0) {
            top = 32 * static_cast<int>(i) + 31 - std::countl_zero(product[i]);
        }
    }
    if (top < 0) {
        return {steps & kStepMask, {0.0, 0.0, 0.0}};
    }
    double parts[3];
    for (int p = 0; p < 3; ++p) {
        const int low = top - 52 - 53 * p;
        const auto weight =
            std::bit_cast<double>(static_cast<std::uint64_t>(1023 + low - kFractionBits) << 52);
        parts[p] = static_cast<double>(BitsFrom(product, low)) * weight;
    }
    TripleDouble r = Multiply({parts[0], parts[1], parts[2]}, tables::kStep);
    if (negative) {
        r = Negate(r);
    }
    return {steps & kStepMask, r};
}

TripleDouble AccurateSinOfSteps(double x, std::uint32_t offset) {
    const ExactReduction reduced = ReduceExactly(x);
    const std::uint32_t q = (reduced.steps + offset) & kStepMask;
    const std::uint32_t j = q & (kSinCosSteps - 1);
    const TripleDouble &r = reduced.r;
    const TripleDouble z = Multiply(r, r);
    const TripleDouble sinR =
        Multiply(r, Polynomial(z, accurate::kSin, accurate::kSinCosTerms,
                               accurate::kSinCosFirstDoubleDouble, accurate::kSinCosFirstDouble));
    const TripleDouble cosR =
        Polynomial(z, accurate::kCos, accurate::kSinCosTerms, accurate::kSinCosFirstDoubleDouble,
                   accurate::kSinCosFirstDouble);
    const tables::SinCosEntry &entry = kSinCos[j];
    const tables::SinCosTail &tail = tables::kSinCosTail[j];
    const TripleDouble sine = {entry.sine.hi, entry.sine.lo, tail.sine};
    const TripleDouble cosine = Renormalize(entry.cosine.hi, entry.cosine.lo, tail.cosine);
    const TripleDouble y = Add(Multiply(sine, cosR), Multiply(cosine, sinR));
    return (q & kSinCosSteps) != 0 ? Negate(y) : y;
}

// Below 2^-26, sin x rounds to x: x^3/6 is under a quarter of an ulp of x.
constexpr double kSinIsIdentity = 0x1p-26;
// Below 2^-27, cos x rounds to 1: x^2/2 is under a quarter of an ulp of 1.
constexpr double kCosIsOne = 0x1p-27;
constexpr double kInfinity = HUGE_VAL;
constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

// Everything but the fast path: tiny arguments, infinities and NaNs, and the
// accurate path, which ends in a rounding test too; what it cannot decide
// goes to the exact fallback. sin is odd (sign is x's sign bit), cos even.
// exactOnly skips the accurate path (WINDOWFUNCS_MATH_EXACT_PATH, and the
// tests of the fallback).
WINDOWFUNCS_COLD double SinCosSlow(double x, std::uint32_t offset, bool exactOnly) {
    const double a = Magnitude(x);
    const bool sine = offset == 0;
    if (a < (sine ? kSinIsIdentity : kCosIsOne)) {
        return sine ? x : 1.0;
    }
    if (!(a < kInfinity)) {
        return x - x; // NaN for an infinity and for a NaN
    }
    if (exactOnly) {
        return sine ? detail::ExactSinValue(x) : detail::ExactCosValue(x);
    }
    const TripleDouble y = AccurateSinOfSteps(a, offset);
    const Decision rounded = RoundTripleDouble(y);
    if (!rounded.decided) {
        return sine ? detail::ExactSinValue(x) : detail::ExactCosValue(x);
    }
    return sine ? WithSign(rounded.value, std::bit_cast<std::uint64_t>(x) & kSignBit)
                : rounded.value;
}

template <bool kFastPath>
double SinCosOf(double x, std::uint32_t offset, double smallest) {
    if constexpr (kFastPath && WINDOWFUNCS_MATH_EXACT_PATH == 0) {
        const double a = Magnitude(x);
        if (a >= smallest && a < kFastLimit) {
            const FastResult fast = FastSinOfSteps(a, offset);
            if (fast.decided) {
                // sin(-x) = -sin(x), cos(-x) = cos(x), without a branch.
                const std::uint64_t odd = offset == 0 ? kSignBit : 0;
                return WithSign(fast.value.hi, fast.sign ^ (std::bit_cast<std::uint64_t>(x) & odd));
            }
        }
    }
    return SinCosSlow(x, offset, WINDOWFUNCS_MATH_EXACT_PATH != 0);
}

template <bool kFastPath>
double SinOf(double x) {
    return SinCosOf<kFastPath>(x, 0, kSinIsIdentity);
}

template <bool kFastPath>
double CosOf(double x) {
    return SinCosOf<kFastPath>(x, kQuarterTurn, kCosIsOne);
}

detail::FastApproximation FastApproximationOf(double x, std::uint32_t offset, bool odd) {
    detail::FastApproximation result;
    const double a = Magnitude(x);
    if (!(a >= (odd ? kSinIsIdentity : kCosIsOne) && a < kFastLimit)) {
        return result;
    }
    const FastResult fast = FastSinOfSteps(a, offset);
    const std::uint64_t sign = fast.sign ^ (odd && x < 0.0 ? kSignBit : 0);
    result.taken = true;
    result.decided = fast.decided;
    result.value = WithSign(fast.value, sign);
    result.bound = Magnitude(fast.value.hi) * kFastRelativeError;
    return result;
}

detail::AccurateApproximation AccurateApproximationOf(double x, std::uint32_t offset, bool odd) {
    const TripleDouble y = AccurateSinOfSteps(Magnitude(x), offset);
    return {odd && x < 0.0 ? Negate(y) : y, 0};
}

} // namespace

double Sin(double x) {
    return SinOf<WINDOWFUNCS_MATH_FAST_PATH != 0>(x);
}

double Cos(double x) {
    return CosOf<WINDOWFUNCS_MATH_FAST_PATH != 0>(x);
}

namespace detail {

FastApproximation FastSin(double x) {
    return FastApproximationOf(x, 0, true);
}

FastApproximation FastCos(double x) {
    return FastApproximationOf(x, kQuarterTurn, false);
}

AccurateApproximation AccurateSinValue(double x) {
    return AccurateApproximationOf(x, 0, true);
}

AccurateApproximation AccurateCosValue(double x) {
    return AccurateApproximationOf(x, kQuarterTurn, false);
}

double AccurateSin(double x) {
    return SinOf<false>(x);
}

double AccurateCos(double x) {
    return CosOf<false>(x);
}

double ExactSin(double x) {
    return SinCosSlow(x, 0, true);
}

double ExactCos(double x) {
    return SinCosSlow(x, kQuarterTurn, true);
}

} // namespace detail

} // namespace windowfuncs::math
