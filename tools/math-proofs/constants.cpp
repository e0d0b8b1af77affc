// Prints every constant of src/math that the proofs use, as Sollya
// assignments with exact hexadecimal values: the polynomials' coefficients,
// the error bounds the code states, the reduction constants and the tables.
// It is compiled against the sources themselves, so that the proofs check
// what the code computes with and nothing is typed twice.
#include <cstdint>
#include <cstdio>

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

template <typename Get>
void List(const char *name, int count, const Get &get) {
    std::printf("%s = [|", name);
    for (int i = 0; i < count; ++i) {
        std::printf("%s%a", i == 0 ? "" : ", ", get(i));
    }
    std::printf("|];\n");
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
    // The accurate paths' series: 1/n! as triple-doubles.
    for (int part = 0; part < 3; ++part) {
        char name[32];
        std::snprintf(name, sizeof name, "inverseFactorial%d", part);
        List(name, 16, [part](int n) {
            const math::TripleDouble &c = t::kInverseFactorial[n];
            return part == 0 ? c.hi : part == 1 ? c.mid : c.lo;
        });
    }
    return 0;
}
