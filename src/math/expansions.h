// Exact and nearly exact arithmetic on sums of doubles: the building blocks
// of the correctly rounded functions. Every operation is plain IEEE double
// arithmetic, in round-to-nearest, with no fused multiply-add (the build
// forbids contraction) and no wider format. TwoSum is exact barring
// overflow, FastTwoSum too where |a| >= |b|, TwoProduct where |a b| >=
// 2^-968; tools/math-proofs (expansions.sollya) models every function here
// operation by operation in Gappa and bounds each use of it in the accurate
// paths, with its operands' ranges there.
#ifndef WINDOWFUNCS_MATH_EXPANSIONS_H
#define WINDOWFUNCS_MATH_EXPANSIONS_H

#include <bit>
#include <cstdint>

#include "polynomials.h"

namespace windowfuncs::math {

struct DoubleDouble {
    double hi;
    double lo;
};

// hi + mid + lo, each part far below the one before (about 2^-53 of it).
struct TripleDouble {
    double hi;
    double mid;
    double lo;
};

// s + e == a + b exactly, s the rounded sum (Knuth).
inline DoubleDouble TwoSum(double a, double b) {
    const double s = a + b;
    const double bVirtual = s - a;
    const double aVirtual = s - bVirtual;
    return {s, (a - aVirtual) + (b - bVirtual)};
}

// The same when a is 0 or |a| >= |b| (Dekker), in three operations.
inline DoubleDouble FastTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// The rounding test that ends every path: true when y.lo scaled by `factor`
// still rounds away when added to y.hi. Then |RN(y.lo factor)| <= h, half
// the spacing of the doubles next to y.hi on y.lo's side, so |y.lo| <= (1 +
// 2^-53) h / factor (for |y.hi| above 2^-960, where that product rounds
// with a relative error of 2^-53 or less), and y.hi + y.lo is farther than
// m = (1 - (1 + 2^-53) / factor) h from the midpoint on that side, and
// farther than the other side's half spacing from the other one: y.hi is
// the double nearest every value within m of y.hi + y.lo. h is at least
// 2^-54 |y.hi|, and at least 2^-54 when |y.hi| > 1/2, so the test is right
// for a value within e |y.hi| of y.hi + y.lo when factor > (1 + 2^-53) / (1
// - 2^54 e), and within B when |y.hi| > 1/2 and factor > (1 + 2^-53) / (1 -
// 2^54 B); for integers y.hi from 2^52 to 2^53 (with y.lo >= 0 at 2^52) h
// is 1/2 and the other side's at least 1/4, so B < 1/4 and factor > (1 +
// 2^-53) / (1 - 2 B) do. tools/math-proofs checks each factor against the
// bound it serves.
inline bool RoundsToHeadScaled(const DoubleDouble &y, double factor) {
    return y.hi == y.hi + y.lo * factor;
}

// hi + lo == a, hi with at most 26 significant bits and lo with at most 26
// (Veltkamp), so that the product of two such parts is exact.
inline DoubleDouble Split(double a) {
    const double c = 0x1.0000002p27 * a; // 2^27 + 1
    const double hi = c - (c - a);
    return {hi, a - hi};
}

// p + e == a * b exactly, p the rounded product (Dekker).
inline DoubleDouble TwoProduct(double a, double b) {
    const double p = a * b;
    const DoubleDouble as = Split(a);
    const DoubleDouble bs = Split(b);
    const double e = ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo;
    return {p, e};
}

// hi + mid + lo == a + b + c exactly, hi the sum rounded twice and mid,
// lo what it leaves.
inline TripleDouble Renormalize(double a, double b, double c) {
    const DoubleDouble bc = TwoSum(b, c);
    const DoubleDouble top = TwoSum(a, bc.hi);
    const DoubleDouble rest = TwoSum(top.lo, bc.lo);
    return {top.hi, rest.hi, rest.lo};
}

constexpr TripleDouble Negate(const TripleDouble &a) {
    return {-a.hi, -a.mid, -a.lo};
}

// a + b with a relative error of about 2^-150 of max(|a|, |b|) for operands
// as Renormalize leaves them: exact up to the rounding of the terms below
// 2^-104 of it.
inline TripleDouble Add(const TripleDouble &a, const TripleDouble &b) {
    const DoubleDouble high = TwoSum(a.hi, b.hi);
    const DoubleDouble middle = TwoSum(a.mid, b.mid);
    const DoubleDouble carry = TwoSum(high.lo, middle.hi);
    const double low = (carry.lo + middle.lo) + (a.lo + b.lo);
    return Renormalize(high.hi, carry.hi, low);
}

// a * b with a relative error of about 2^-150 for operands as Renormalize
// leaves them: the products of the high and middle parts are exact, the ones
// of weight 2^-104 rounded, and the rest (2^-156 and below) left out.
inline TripleDouble Multiply(const TripleDouble &a, const TripleDouble &b) {
    const DoubleDouble hh = TwoProduct(a.hi, b.hi);
    const DoubleDouble hm = TwoProduct(a.hi, b.mid);
    const DoubleDouble mh = TwoProduct(a.mid, b.hi);
    const DoubleDouble first = TwoSum(hm.hi, mh.hi);
    const DoubleDouble second = TwoSum(hh.lo, first.hi);
    const double low =
        ((first.lo + second.lo) + (hm.lo + mh.lo)) + ((a.hi * b.lo + a.lo * b.hi) + a.mid * b.mid);
    return Renormalize(hh.hi, second.hi, low);
}

// a + b and a * b in double-double, to a relative error of about 2^-104
// (of max(|a|, |b|) for the sum).
inline DoubleDouble Add(const DoubleDouble &a, const DoubleDouble &b) {
    const DoubleDouble high = TwoSum(a.hi, b.hi);
    const DoubleDouble low = TwoSum(a.lo, b.lo);
    const DoubleDouble first = FastTwoSum(high.hi, high.lo + low.hi);
    return FastTwoSum(first.hi, first.lo + low.lo);
}

inline DoubleDouble Multiply(const DoubleDouble &a, const DoubleDouble &b) {
    const DoubleDouble p = TwoProduct(a.hi, b.hi);
    return FastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

// The sum of the polynomial c[0] + c[1] t + ... + c[n-1] t^(n-1) by Horner's
// rule, each step in the narrowest arithmetic that its weight allows:
// triple-double below c[firstDoubleDouble], double-double below
// c[firstDouble], double from there on.
inline TripleDouble Polynomial(const TripleDouble &t, const TripleDouble *c, int n,
                               int firstDoubleDouble, int firstDouble) {
    double tail = c[n - 1].hi;
    for (int i = n - 2; i >= firstDouble; --i) {
        tail = c[i].hi + t.hi * tail;
    }
    const DoubleDouble t2 = {t.hi, t.mid};
    DoubleDouble middle = {tail, 0.0};
    for (int i = firstDouble - 1; i >= firstDoubleDouble; --i) {
        middle = Add({c[i].hi, c[i].mid}, Multiply(t2, middle));
    }
    TripleDouble sum = {middle.hi, middle.lo, 0.0};
    for (int i = firstDoubleDouble - 1; i >= 0; --i) {
        sum = Add(c[i], Multiply(t, sum));
    }
    return sum;
}

// The accurate paths' rounding test: the double nearest y, and whether
// RoundsToHeadScaled settles it, as it does when the exact value lies within
// kAccurateRelativeError |top.hi| of top.hi + top.lo (polynomials.h), which
// tools/math-proofs derives, the rounding of y.mid + y.lo here included.
// FastTwoSum is exact here: tools/math-proofs checks that |y.hi| >= |y.mid
// + y.lo| wherever this runs.
struct Decision {
    double value;
    bool decided;
};

inline Decision RoundTripleDouble(const TripleDouble &y) {
    const DoubleDouble top = FastTwoSum(y.hi, y.mid + y.lo);
    return {top.hi, RoundsToHeadScaled(top, polynomials::kAccurateRoundingFactor)};
}

} // namespace windowfuncs::math

#endif
