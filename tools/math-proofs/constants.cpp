// Prints every constant of src/math that the proofs use, as Sollya
// assignments with exact hexadecimal values: the polynomials' coefficients,
// the accurate paths' series, the error bounds the code states, the
// reduction constants and the tables.
// It is compiled against the sources themselves, so that the proofs check
// what the code computes with and nothing is typed twice.
#include <cstdint>
#include <cstdio>

#include "accurate.h"
#include "exact.h"
#include "polynomials.h"
#include "tables.h"

namespace {

namespace math = windowfuncs::math;

void Value(const char *name, double v) {
    std::printf("%s = %a;\n", name, v);
}

void Integer(const char *name, long long v) {
    std::printf("%s = %lld;\n", name, v);
}

// `name` = [| item 0, ..., item count - 1 |], each printed by print(i).
template <typename Print>
void Join(const char *name, int count, const Print &print) {
    std::printf("%s = [|", name);
    for (int i = 0; i < count; ++i) {
        std::printf("%s", i == 0 ? "" : ", ");
        print(i);
    }
    std::printf("|];\n");
}

template <typename Get>
void List(const char *name, int count, const Get &get) {
    Join(name, count, [&](int i) { std::printf("%a", get(i)); });
}

// A series of the accurate paths: `name` = [| [| hi, mid, lo |], ... |], and
// where its Horner steps change precision.
void Series(const char *name, const math::TripleDouble *c, int terms, int firstDoubleDouble,
            int firstDouble) {
    Join(name, terms, [&](int i) { std::printf("[|%a, %a, %a|]", c[i].hi, c[i].mid, c[i].lo); });
    std::printf("%sFirstDoubleDouble = %d;\n%sFirstDouble = %d;\n", name, firstDoubleDouble, name,
                firstDouble);
}

template <std::size_t N>
void Words(const char *name, const std::uint32_t (&words)[N]) {
    Join(name, static_cast<int>(N),
         [&](int i) { std::printf("%u", static_cast<unsigned>(words[i])); });
}

template <std::size_t N>
void Array(const char *name, const double (&values)[N]) {
    List(name, static_cast<int>(N), [&](int i) { return values[i]; });
}

} // namespace

int main() {
    namespace p = math::polynomials;
    namespace t = math::tables;
    // exp
    Value("expFastLow", p::kExpFastLow);
    Value("expFastHigh", p::kExpFastHigh);
    Array("expFastTail", p::kExpFastTail);
    Value("expFastError", p::kExpFastError);
    Value("expFastRoundingFactor", p::kExpFastRoundingFactor);
    Integer("expSteps", t::kExpSteps);
    Value("expStepsPerUnit", t::kExpStepsPerUnit);
    Array("expStepFast", t::kExpStepFast);
    Array("expStepPrecise", t::kExpStepPrecise);
    List("expHi", t::kExpSteps, [](int j) { return t::kExp2[j].parts.hi; });
    List("expMid", t::kExpSteps, [](int j) { return t::kExp2[j].parts.mid; });
    List("expLo", t::kExpSteps, [](int j) { return t::kExp2[j].parts.lo; });
    List("expNearest", t::kExpSteps, [](int j) { return t::kExp2[j].nearest; });
    // sin and cos
    Array("sinFastTail", p::kSinFastTail);
    Array("cosFastTail", p::kCosFastTail);
    Value("sinCosFastRelativeError", p::kSinCosFastRelativeError);
    Value("sinCosFastRoundingFactor", p::kSinCosFastRoundingFactor);
    Integer("sinCosSteps", t::kSinCosSteps);
    Value("stepsPerRadian", t::kStepsPerRadian);
    Array("stepFast", t::kStepFast);
    Array("stepPrecise", t::kStepPrecise);
    List("step", 3, [](int i) {
        return i == 0 ? t::kStep.hi : i == 1 ? t::kStep.mid : t::kStep.lo;
    });
    List("sinHi", t::kSinCosSteps, [](int j) { return t::kSinCos[j].sine.hi; });
    List("sinMid", t::kSinCosSteps, [](int j) { return t::kSinCos[j].sine.lo; });
    List("sinLo", t::kSinCosSteps, [](int j) { return t::kSinCosTail[j].sine; });
    List("cosHi", t::kSinCosSteps, [](int j) { return t::kSinCos[j].cosine.hi; });
    List("cosMid", t::kSinCosSteps, [](int j) { return t::kSinCos[j].cosine.lo; });
    List("cosLo", t::kSinCosSteps, [](int j) { return t::kSinCosTail[j].cosine; });
    // The accurate paths: their bounds, series and reduction.
    namespace a = math::accurate;
    Value("expZeroBelow", p::kExpZeroBelow);
    Value("expOverflowAbove", p::kExpOverflowAbove);
    Value("accurateRelativeError", p::kAccurateRelativeError);
    Value("expSubnormalError", p::kExpSubnormalError);
    Value("accurateRoundingFactor", p::kAccurateRoundingFactor);
    Series("expSeries", a::kExp, a::kExpTerms, a::kExpFirstDoubleDouble, a::kExpFirstDouble);
    Series("sinSeries", a::kSin, a::kSinCosTerms, a::kSinCosFirstDoubleDouble,
           a::kSinCosFirstDouble);
    Series("cosSeries", a::kCos, a::kSinCosTerms, a::kSinCosFirstDoubleDouble,
           a::kSinCosFirstDouble);
    Integer("reductionWords", a::kReductionWords);
    Integer("reductionFractionBits", a::kReductionFractionBits);
    Integer("stepsPerPiFirstWeight", t::kStepsPerPiFirstWeight);
    Words("stepsPerPiBits", t::kStepsPerPiBits);
    List("sinCosTableAtZero", 6, [](int i) {
        const t::SinCosEntry &e = t::kSinCos[0];
        const t::SinCosTail &tail = t::kSinCosTail[0];
        const double parts[6] = {e.sine.hi,   e.sine.lo,   tail.sine,
                                 e.cosine.hi, e.cosine.lo, tail.cosine};
        return parts[i];
    });
    // The exact fallback: its error counts, constants and tables.
    namespace d = math::detail;
    Integer("expErrorPerTerm", d::kExpErrorPerTerm);
    Integer("expErrorPerStep", d::kExpErrorPerStep);
    Integer("expErrorFixed", d::kExpErrorFixed);
    Integer("sinCosErrorPerTerm", d::kSinCosErrorPerTerm);
    Integer("sinCosErrorFixed", d::kSinCosErrorFixed);
    Value("exactInverseLn2", d::kExactInverseLn2);
    Integer("exactFractionWords", t::kExactFractionWords);
    Words("exactTwoOverPi", t::kExactTwoOverPi);
    Words("exactHalfPi", t::kExactHalfPi);
    Words("exactLn2", t::kExactLn2);
    return 0;
}
