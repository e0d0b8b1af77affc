// The exact fallback of sin, cos and exp: fixed-point arithmetic on 32-bit
// words, nothing but integer operations, carried to 128 bits after the
// binary point and then to twice as many until a bound on the error, counted
// operation by operation in units of the last word, leaves only one double
// nearest (at most 2048 bits). Slow (microseconds), and taken only where the
// accurate path's rounding test cannot decide.
//
// Error counts, in units u of the last word (2^-32n for n words), from
// which tools/math-proofs/exact.sollya derives the bounds that exact.h
// states, and fails where those are smaller:
// - a truncated product, a truncated division by a small integer, a value
//   read from a table truncated to n words: less than exact by below 1 u;
// - a series sum of terms t_k = t_(k-1) a / d_k (a >= 0, d_k >= 1): each
//   term within (e |a| + 1) / d_k + 1 u of its exact value, e the previous
//   term's error (plus its share of a's own error): at most 2 u for exp, 3.1
//   for sin and 4.5 for cos; once a term truncates to 0 the rest of the
//   series is below 2.5 u (4.5 for cos).
#include <bit>
#include <cstdint>

#include "exact.h"
#include "tables.h"

namespace windowfuncs::math::detail {
namespace {

constexpr int kMaxFraction = tables::kExactFractionWords;
constexpr int kFirstFraction = 4; // 128 bits, then 256, 512, 1024, 2048

// A nonnegative number below 2^32 with n words after the binary point:
// word[0] the least significant, word[n] the integer part.
struct Fixed {
    int n;
    std::uint32_t word[kMaxFraction + 1];
};

Fixed Zero(int n) {
    Fixed a;
    a.n = n;
    for (int i = 0; i <= n; ++i) {
        a.word[i] = 0;
    }
    return a;
}

Fixed Integer(int n, std::uint32_t value) {
    Fixed a = Zero(n);
    a.word[n] = value;
    return a;
}

// A constant of the tables, its integer word first, truncated to n words.
Fixed FromTable(int n, const std::uint32_t *mostSignificantFirst) {
    Fixed a;
    a.n = n;
    for (int i = 0; i <= n; ++i) {
        a.word[n - i] = mostSignificantFirst[i];
    }
    return a;
}

bool IsZero(const Fixed &a) {
    for (int i = 0; i <= a.n; ++i) {
        if (a.word[i] != 0) {
            return false;
        }
    }
    return true;
}

// -1, 0 or 1 as a < b, a == b, a > b.
int Compare(const Fixed &a, const Fixed &b) {
    for (int i = a.n; i >= 0; --i) {
        if (a.word[i] != b.word[i]) {
            return a.word[i] < b.word[i] ? -1 : 1;
        }
    }
    return 0;
}

Fixed Add(const Fixed &a, const Fixed &b) {
    Fixed s;
    s.n = a.n;
    std::uint64_t carry = 0;
    for (int i = 0; i <= a.n; ++i) {
        const std::uint64_t t = std::uint64_t{a.word[i]} + b.word[i] + carry;
        s.word[i] = static_cast<std::uint32_t>(t);
        carry = t >> 32;
    }
    return s;
}

// a - b for a >= b.
Fixed Subtract(const Fixed &a, const Fixed &b) {
    Fixed d;
    d.n = a.n;
    std::uint64_t borrow = 0;
    for (int i = 0; i <= a.n; ++i) {
        const std::uint64_t t = std::uint64_t{a.word[i]} - b.word[i] - borrow;
        d.word[i] = static_cast<std::uint32_t>(t);
        borrow = (t >> 32) != 0 ? 1 : 0;
    }
    return d;
}

// a + k u, and a - k u or 0 when that is below 0 (`negative` then set).
Fixed AddUnits(const Fixed &a, std::uint32_t k) {
    return Add(a, [&] {
        Fixed u = Zero(a.n);
        u.word[0] = k;
        return u;
    }());
}

Fixed SubtractUnits(const Fixed &a, std::uint32_t k, bool &negative) {
    Fixed u = Zero(a.n);
    u.word[0] = k;
    negative = Compare(a, u) < 0;
    return negative ? Zero(a.n) : Subtract(a, u);
}

// a b truncated to n words; the product must stay below 2^32.
Fixed Multiply(const Fixed &a, const Fixed &b) {
    const int n = a.n;
    std::uint32_t product[2 * (kMaxFraction + 1)] = {};
    for (int i = 0; i <= n; ++i) {
        std::uint64_t carry = 0;
        for (int j = 0; j <= n; ++j) {
            const std::uint64_t t = std::uint64_t{a.word[i]} * b.word[j] + product[i + j] + carry;
            product[i + j] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        product[i + n + 1] = static_cast<std::uint32_t>(carry);
    }
    Fixed p;
    p.n = n;
    for (int i = 0; i <= n; ++i) {
        p.word[i] = product[i + n];
    }
    return p;
}

Fixed MultiplySmall(const Fixed &a, std::uint32_t m) {
    Fixed p;
    p.n = a.n;
    std::uint64_t carry = 0;
    for (int i = 0; i <= a.n; ++i) {
        const std::uint64_t t = std::uint64_t{a.word[i]} * m + carry;
        p.word[i] = static_cast<std::uint32_t>(t);
        carry = t >> 32;
    }
    return p;
}

// a / d truncated, d > 0.
Fixed DivideSmall(const Fixed &a, std::uint32_t d) {
    Fixed q;
    q.n = a.n;
    std::uint64_t remainder = 0;
    for (int i = a.n; i >= 0; --i) {
        const std::uint64_t t = (remainder << 32) | a.word[i];
        q.word[i] = static_cast<std::uint32_t>(t / d);
        remainder = t % d;
    }
    return q;
}

// Bit i of a (bit 0 the least significant of word 0); 0 outside.
unsigned BitOf(const Fixed &a, int i) {
    if (i < 0 || i >= 32 * (a.n + 1)) {
        return 0;
    }
    return (a.word[i >> 5] >> (i & 31)) & 1u;
}

bool AnyBitBelow(const Fixed &a, int i) {
    for (int b = 0; b < i && b < 32 * (a.n + 1); ++b) {
        if (BitOf(a, b) != 0) {
            return true;
        }
    }
    return false;
}

// The double nearest a 2^scale, ties to even, subnormal and overflowing
// results included: integer operations only.
double ToDouble(const Fixed &a, int scale) {
    int top = -1;
    for (int i = a.n; i >= 0 && top < 0; --i) {
        if (a.word[i] != 0) {
            top = 32 * i + 31 - std::countl_zero(a.word[i]);
        }
    }
    if (top < 0) {
        return 0.0;
    }
    // a 2^scale lies in [2^e, 2^(e+1)).
    const int e = top - 32 * a.n + scale;
    if (e > 1023) {
        return std::bit_cast<double>(std::uint64_t{0x7ff} << 52);
    }
    // The bits kept: 53, or those of weight 2^-1074 and above.
    const int kept = e >= -1022 ? 53 : e + 1074 + 1;
    if (kept < 0) {
        return 0.0; // below 2^-1075, half the smallest subnormal
    }
    const int lowest = top - kept + 1; // the bit index of the last one kept
    std::uint64_t m = 0;
    for (int b = top; b >= lowest; --b) {
        m = (m << 1) | BitOf(a, b);
    }
    const unsigned round = BitOf(a, lowest - 1);
    const bool sticky = AnyBitBelow(a, lowest - 1);
    if (round != 0 && (sticky || (m & 1) != 0)) {
        ++m;
    }
    if (e >= -1022) {
        int exponent = e;
        if (m == std::uint64_t{1} << 53) {
            m >>= 1;
            ++exponent;
        }
        if (exponent > 1023) {
            return std::bit_cast<double>(std::uint64_t{0x7ff} << 52);
        }
        return std::bit_cast<double>((static_cast<std::uint64_t>(exponent + 1023) << 52) |
                                     (m & ((std::uint64_t{1} << 52) - 1)));
    }
    // Subnormal: m units of 2^-1074 (2^52 of them is the smallest normal).
    return std::bit_cast<double>(m);
}

// The double nearest the exact value v = a 2^scale (sign apart), when
// every value within `error` units of a rounds to the same one.
struct Rounded {
    double value;
    bool decided;
};

Rounded RoundWithin(const Fixed &a, std::uint32_t error, int scale) {
    bool negative = false;
    const Fixed low = SubtractUnits(a, error, negative);
    const Fixed high = AddUnits(a, error);
    const double atLow = ToDouble(low, scale);
    const double atHigh = ToDouble(high, scale);
    return {ToDouble(a, scale), !negative && std::bit_cast<std::uint64_t>(atLow) ==
                                                 std::bit_cast<std::uint64_t>(atHigh)};
}

// |x| = M 2^e with M < 2^53 an integer, as a Fixed (truncated, below 1 u).
Fixed FromDouble(int n, double x) {
    const auto bits = std::bit_cast<std::uint64_t>(x) & ~(std::uint64_t{1} << 63);
    const int biased = static_cast<int>(bits >> 52);
    const std::uint64_t mantissa =
        (bits & ((std::uint64_t{1} << 52) - 1)) | (biased != 0 ? std::uint64_t{1} << 52 : 0);
    const int e = (biased != 0 ? biased : 1) - 1075;
    Fixed a = Zero(n);
    for (int b = 0; b < 53; ++b) {
        if (((mantissa >> b) & 1) != 0) {
            const int position = b + e + 32 * n; // bit index in a
            if (position >= 0 && position < 32 * (n + 1)) {
                a.word[position >> 5] |= std::uint32_t{1} << (position & 31);
            }
        }
    }
    return a;
}

// The sum of the series t_0 + t_1 + ... with t_k = t_(k-1) a / divisor(k),
// alternating in sign when `alternating`: the sum and how many terms.
template <typename Divisor>
Fixed Series(const Fixed &first, const Fixed &a, bool alternating, const Divisor &divisor,
             std::uint32_t &terms) {
    Fixed positive = first;
    Fixed negative = Zero(first.n);
    Fixed term = first;
    terms = 1;
    for (std::uint32_t k = 1;; ++k) {
        term = DivideSmall(Multiply(term, a), divisor(k));
        if (IsZero(term)) {
            break;
        }
        ++terms;
        if (alternating && (k & 1) != 0) {
            negative = Add(negative, term);
        } else {
            positive = Add(positive, term);
        }
    }
    return Subtract(positive, negative);
}

// exp(x) for -746 < x <= 710 to n words: x = k ln 2 + r, |r| < 0.35,
// exp(x) = 2^k exp(r).
Rounded ExpWith(double x, int n) {
    const double shifted = x * kExactInverseLn2 + 0x1.8p52; // x / ln 2
    const auto k = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(shifted)));
    const std::uint32_t steps = static_cast<std::uint32_t>(k < 0 ? -k : k);
    const Fixed magnitude = FromDouble(n, x);
    const Fixed kLn2 = MultiplySmall(FromTable(n, tables::kExactLn2), steps);
    // r = sign(x) (|x| - |k| ln 2): within |k| + 1 u.
    const bool below = Compare(magnitude, kLn2) < 0;
    const Fixed r = below ? Subtract(kLn2, magnitude) : Subtract(magnitude, kLn2);
    const bool rNegative = (x < 0.0) != below;
    std::uint32_t terms = 0;
    const Fixed sum = Series(
        Integer(n, 1), r, rNegative, [](std::uint32_t j) { return j; }, terms);
    // The series' error, plus r's times exp(|r|) < 1.5 (exact.h).
    const std::uint32_t error =
        kExpErrorPerTerm * terms + kExpErrorPerStep * steps + kExpErrorFixed;
    return RoundWithin(sum, error, k);
}

// sin(x + quarter pi/2) for |x| >= 2^-27, finite: y = |x| 2/pi mod 4 from the
// bits of 2/pi that matter, then r = (y - q) pi/2 with |y - q| <= 1/2.
Rounded SinWith(double x, std::uint32_t quarter, int n) {
    const auto bits = std::bit_cast<std::uint64_t>(x) & ~(std::uint64_t{1} << 63);
    const std::uint64_t mantissa =
        (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int e = static_cast<int>(bits >> 52) - 1075; // |x| = mantissa 2^e
    // Words of 2/pi before `first` add multiples of 4; after `last` they add
    // below 2^-32 u.
    const int first = e < 34 ? 1 : (e - 2) / 32 + 1;
    const int last = (85 + e + 32 * n + 31) / 32;
    const int count = last - first + 1;
    // product = mantissa * (words first..last as one integer), least
    // significant word first; its bit 32 last - e has the weight 1.
    std::uint32_t product[kMaxFraction + 12] = {};
    const std::uint32_t factor[2] = {static_cast<std::uint32_t>(mantissa),
                                     static_cast<std::uint32_t>(mantissa >> 32)};
    for (int f = 0; f < 2; ++f) {
        std::uint64_t carry = 0;
        for (int i = 0; i < count; ++i) {
            const std::uint64_t w = tables::kExactTwoOverPi[last - i];
            const std::uint64_t t = w * factor[f] + product[i + f] + carry;
            product[i + f] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        product[count + f] = static_cast<std::uint32_t>(carry);
    }
    const int one = 32 * last - e;
    const auto productBit = [&](int b) -> std::uint32_t {
        return b >= 0 && b < 32 * (count + 2) ? (product[b >> 5] >> (b & 31)) & 1u : 0u;
    };
    Fixed y = Zero(n); // the fraction of |x| 2/pi, within 2 u
    for (int b = 0; b < 32 * n; ++b) {
        y.word[b >> 5] |= productBit(one - 32 * n + b) << (b & 31);
    }
    std::uint32_t q = productBit(one) | (productBit(one + 1) << 1);
    // |r| = min(f, 1 - f) pi/2, negative when 1 - f is taken.
    const bool rNegative = y.word[n - 1] >> 31 != 0;
    if (rNegative) {
        y = Subtract(Integer(n, 1), y);
        ++q;
    }
    const Fixed r = Multiply(y, FromTable(n, tables::kExactHalfPi)); // within 6 u
    const std::uint32_t quadrant = (q + quarter) & 3;
    const bool cosine = (quadrant & 1) != 0;
    const Fixed z = Multiply(r, r);
    std::uint32_t terms = 0;
    const Fixed value =
        cosine ? Series(
                     Integer(n, 1), z, true, [](std::uint32_t k) { return (2 * k - 1) * (2 * k); },
                     terms)
               : Series(
                     r, z, true, [](std::uint32_t k) { return (2 * k) * (2 * k + 1); }, terms);
    // sin of a negative r flips the sign; quadrants 2 and 3 flip it too.
    const bool negative = (quadrant >= 2) != (!cosine && rNegative);
    Rounded result = RoundWithin(value, kSinCosErrorPerTerm * terms + kSinCosErrorFixed, 0);
    if (negative) {
        result.value = -result.value;
    }
    return result;
}

template <typename Attempt>
double Converge(const Attempt &attempt) {
    Rounded result = {0.0, false};
    for (int n = kFirstFraction; n <= kMaxFraction && !result.decided; n *= 2) {
        result = attempt(n);
    }
    return result.value;
}

} // namespace

double ExactExpValue(double x) {
    return Converge([x](int n) { return ExpWith(x, n); });
}

double ExactSinValue(double x) {
    const double magnitude = Converge([x](int n) { return SinWith(x, 0, n); });
    return x < 0.0 ? -magnitude : magnitude;
}

double ExactCosValue(double x) {
    return Converge([x](int n) { return SinWith(x, 1, n); });
}

} // namespace windowfuncs::math::detail
