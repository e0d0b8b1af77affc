// Writes src/math/tables.inc: the constants and tables of the plug-in's
// correctly rounded sin, cos and exp, every one of them computed here with
// MPFR from its definition and written as an exact hexadecimal literal.
//
//   make_math_tables > src/math/tables.inc
//
// A test runs this program and fails when the committed file differs.
#include <mpfr.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace {

constexpr mpfr_prec_t kWorkingBits = 2400;

// Steps of the sine and cosine reduction per pi, and of the exponential's
// reduction per ln 2: the sizes of the two tables.
constexpr int kSinCosSteps = 256;
constexpr int kExpSteps = 256;

// The reduction's bits of kSinCosSteps/pi start at the weight 2^95, well
// above the integer part (about 81), so that a window for the smallest
// argument the accurate path sees (2^-27) still starts inside the table.
constexpr int kStepsPerPiFirstWeight = 95;
constexpr int kStepsPerPiWords = 44;

// The exact fallback works to at most this many 32-bit words after the
// binary point; its reduction of x = m 2^e (e up to 971) by 2/pi needs the
// words of 2/pi down to 2^-(e + 53 + 32 (kExactFractionWords + 2)).
constexpr int kExactFractionWords = 64;
constexpr int kExactTwoOverPiWords = 1 + (971 + 53) / 32 + kExactFractionWords + 4;

// Enough for the exact fallback's constants, 3232 bits of 2/pi.
constexpr mpfr_prec_t kExactWorkingBits = 3600;

class Real {
public:
    explicit Real(mpfr_prec_t bits = kWorkingBits) { mpfr_init2(value_, bits); }
    ~Real() { mpfr_clear(value_); }
    Real(const Real &) = delete;
    Real &operator=(const Real &) = delete;
    mpfr_ptr get() { return value_; }
    mpfr_srcptr get() const { return value_; }

private:
    mpfr_t value_;
};

// value rounded to nearest at `bits` significant bits (at most 53), so that
// the double holds it exactly.
double RoundToBits(mpfr_srcptr value, mpfr_prec_t bits) {
    mpfr_t rounded;
    mpfr_init2(rounded, bits);
    mpfr_set(rounded, value, MPFR_RNDN);
    const double result = mpfr_get_d(rounded, MPFR_RNDN);
    mpfr_clear(rounded);
    return result;
}

// Splits value into doubles of the given widths, each the nearest to what
// the earlier ones leave, and prints them as one initializer.
void PrintParts(mpfr_srcptr value, const int *widths, int count, const char *suffix) {
    Real rest;
    mpfr_set(rest.get(), value, MPFR_RNDN);
    std::printf("{");
    for (int i = 0; i < count; ++i) {
        const double part = RoundToBits(rest.get(), widths[i]);
        mpfr_sub_d(rest.get(), rest.get(), part, MPFR_RNDN);
        std::printf("%s%a", i == 0 ? "" : ", ", part);
    }
    std::printf("}%s", suffix);
}

// The nearest double to what the parts of PrintParts leave of value.
double Tail(mpfr_srcptr value, const int *widths, int count) {
    Real rest;
    mpfr_set(rest.get(), value, MPFR_RNDN);
    for (int i = 0; i < count; ++i) {
        mpfr_sub_d(rest.get(), rest.get(), RoundToBits(rest.get(), widths[i]), MPFR_RNDN);
    }
    return RoundToBits(rest.get(), 53);
}

void PrintTriple(mpfr_srcptr value, const char *suffix) {
    const int widths[] = {53, 53, 53};
    PrintParts(value, widths, 3, suffix);
}

void PrintConstant(const char *comment, const char *declaration, mpfr_srcptr value,
                   const int *widths, int count) {
    std::printf("// %s\n%s = ", comment, declaration);
    PrintParts(value, widths, count, ";\n\n");
}

void PrintDouble(const char *comment, const char *name, mpfr_srcptr value) {
    std::printf("// %s\ninline constexpr double %s = %a;\n\n", comment, name,
                RoundToBits(value, 53));
}

void PrintSinCos(mpfr_srcptr pi) {
    Real step;
    mpfr_div_si(step.get(), pi, kSinCosSteps, MPFR_RNDN);
    Real stepsPerRadian;
    mpfr_si_div(stepsPerRadian.get(), kSinCosSteps, pi, MPFR_RNDN);

    std::printf("inline constexpr int kSinCosSteps = %d;\n\n", kSinCosSteps);
    PrintDouble("kSinCosSteps / pi, to find the nearest step.", "kStepsPerRadian",
                stepsPerRadian.get());
    // Under 2^20 the step count k is below 2^27, so k times a 26-bit part is
    // exact.
    const int fast[] = {26, 26, 53};
    PrintConstant("pi / kSinCosSteps in three parts, the first two of 26 bits.",
                  "inline constexpr double kStepFast[3]", step.get(), fast, 3);
    const int precise[] = {26, 26, 26, 26, 53};
    PrintConstant("pi / kSinCosSteps in five parts, the first four of 26 bits.",
                  "inline constexpr double kStepPrecise[5]", step.get(), precise, 5);
    std::printf("// pi / kSinCosSteps as a triple-double.\n"
                "inline constexpr TripleDouble kStep = ");
    PrintTriple(step.get(), ";\n\n");

    std::printf("// Bits of kSinCosSteps / pi, 32 to a word, the first bit of word 0 of\n"
                "// weight 2^kStepsPerPiFirstWeight.\n"
                "inline constexpr int kStepsPerPiFirstWeight = %d;\n"
                "inline constexpr std::uint32_t kStepsPerPiBits[%d] = {",
                kStepsPerPiFirstWeight, kStepsPerPiWords);
    Real scaled;
    for (int i = 0; i < kStepsPerPiWords; ++i) {
        // Word i holds floor(F * 2^(32i + 31 - first)) mod 2^32.
        mpfr_mul_2si(scaled.get(), stepsPerRadian.get(), 32 * i + 31 - kStepsPerPiFirstWeight,
                     MPFR_RNDN);
        mpfr_floor(scaled.get(), scaled.get());
        mpfr_div_2ui(scaled.get(), scaled.get(), 32, MPFR_RNDN);
        mpfr_frac(scaled.get(), scaled.get(), MPFR_RNDN);
        mpfr_mul_2ui(scaled.get(), scaled.get(), 32, MPFR_RNDN);
        const auto word = static_cast<std::uint32_t>(mpfr_get_ui(scaled.get(), MPFR_RNDN));
        std::printf("%s0x%08" PRIx32, i % 6 == 0 ? "\n    " : " ", word);
        std::printf(",");
    }
    std::printf("\n};\n\n");

    std::printf("// sin and cos of j pi / kSinCosSteps: sin as three doubles of 53 bits,\n"
                "// cos as one of 27 bits (so that its product with a 26-bit number is\n"
                "// exact) and two of 53.\n"
                "inline constexpr SinCosEntry kSinCos[kSinCosSteps] = {\n");
    Real angle;
    Real sine;
    Real cosine;
    const int sinWidths[] = {53, 53};
    const int cosWidths[] = {27, 53};
    for (int j = 0; j < kSinCosSteps; ++j) {
        mpfr_mul_si(angle.get(), step.get(), j, MPFR_RNDN);
        mpfr_sin_cos(sine.get(), cosine.get(), angle.get(), MPFR_RNDN);
        std::printf("    {");
        PrintParts(sine.get(), sinWidths, 2, ", ");
        PrintParts(cosine.get(), cosWidths, 2, "},\n");
    }
    std::printf("};\n\n");
    std::printf("// What kSinCos leaves of sin and cos of j pi / kSinCosSteps.\n"
                "inline constexpr SinCosTail kSinCosTail[kSinCosSteps] = {\n");
    for (int j = 0; j < kSinCosSteps; ++j) {
        mpfr_mul_si(angle.get(), step.get(), j, MPFR_RNDN);
        mpfr_sin_cos(sine.get(), cosine.get(), angle.get(), MPFR_RNDN);
        std::printf("    {%a, %a},\n", Tail(sine.get(), sinWidths, 2),
                    Tail(cosine.get(), cosWidths, 2));
    }
    std::printf("};\n\n");
}

void PrintExp() {
    Real ln2;
    mpfr_const_log2(ln2.get(), MPFR_RNDN);
    Real step;
    mpfr_div_si(step.get(), ln2.get(), kExpSteps, MPFR_RNDN);
    Real stepsPerUnit;
    mpfr_si_div(stepsPerUnit.get(), kExpSteps, ln2.get(), MPFR_RNDN);

    std::printf("inline constexpr int kExpSteps = %d;\n\n", kExpSteps);
    PrintDouble("kExpSteps / ln 2, to find the nearest step.", "kExpStepsPerUnit",
                stepsPerUnit.get());
    // Below 746 in magnitude the step count is below 2^19, so its product with
    // a 34-bit part is exact.
    const int fast[] = {34, 53};
    PrintConstant("ln 2 / kExpSteps in two parts, the first of 34 bits.",
                  "inline constexpr double kExpStepFast[2]", step.get(), fast, 2);
    const int precise[] = {34, 34, 34, 53};
    PrintConstant("ln 2 / kExpSteps in four parts, the first three of 34 bits.",
                  "inline constexpr double kExpStepPrecise[4]", step.get(), precise, 4);

    std::printf("// 2^(j / kExpSteps) as one double of 27 bits and two of 53, and as the\n"
                "// nearest double.\n"
                "inline constexpr ExpEntry kExp2[kExpSteps] = {\n");
    Real power;
    const int widths[] = {27, 53, 53};
    for (int j = 0; j < kExpSteps; ++j) {
        mpfr_set_si(power.get(), j, MPFR_RNDN);
        mpfr_div_si(power.get(), power.get(), kExpSteps, MPFR_RNDN);
        mpfr_exp2(power.get(), power.get(), MPFR_RNDN);
        std::printf("    {");
        PrintParts(power.get(), widths, 3, ", ");
        std::printf("%a},\n", RoundToBits(power.get(), 53));
    }
    std::printf("};\n\n");
}

// Prints the bits of value (0 <= value < 2^32) as `words` 32-bit words, most
// significant first: word 0 is the integer part, word i >= 1 the fraction's
// bits of weights 2^(-32 i) to 2^(-32 i + 31), truncated after the last word.
void PrintWords(const char *comment, const char *name, mpfr_srcptr value, int words) {
    std::printf("// %s\ninline constexpr std::uint32_t %s[%d] = {", comment, name, words);
    Real scaled(kExactWorkingBits);
    for (int i = 0; i < words; ++i) {
        mpfr_mul_2si(scaled.get(), value, 32 * i, MPFR_RNDN);
        mpfr_floor(scaled.get(), scaled.get());
        mpfr_div_2ui(scaled.get(), scaled.get(), 32, MPFR_RNDN);
        mpfr_frac(scaled.get(), scaled.get(), MPFR_RNDN);
        mpfr_mul_2ui(scaled.get(), scaled.get(), 32, MPFR_RNDN);
        const auto word = static_cast<std::uint32_t>(mpfr_get_ui(scaled.get(), MPFR_RNDN));
        std::printf("%s0x%08" PRIx32 ",", i % 6 == 0 ? "\n    " : " ", word);
    }
    std::printf("\n};\n\n");
}

// The constants of the exact fallback, to kExactFractionWords words after
// the binary point and more: 2/pi to enough words for a reduction of the
// largest double (2^1024 needs 32 words above the fraction's), pi/2 and ln 2.
void PrintExactConstants() {
    std::printf("inline constexpr int kExactFractionWords = %d;\n\n", kExactFractionWords);
    Real pi(kExactWorkingBits);
    mpfr_const_pi(pi.get(), MPFR_RNDN);
    Real value(kExactWorkingBits);
    mpfr_ui_div(value.get(), 2, pi.get(), MPFR_RNDN);
    PrintWords("2/pi: word 0 its integer part (0), word i its fraction's bits of weight\n"
               "// 2^(-32 i) to 2^(-32 i + 31).",
               "kExactTwoOverPi", value.get(), kExactTwoOverPiWords);
    mpfr_div_2ui(value.get(), pi.get(), 1, MPFR_RNDN);
    PrintWords("pi/2 the same way.", "kExactHalfPi", value.get(), kExactFractionWords + 2);
    mpfr_const_log2(value.get(), MPFR_RNDN);
    PrintWords("ln 2 the same way.", "kExactLn2", value.get(), kExactFractionWords + 2);
}

void PrintInverseFactorials() {
    constexpr int kLast = 15;
    std::printf("// 1/n! for n = 0 to %d as triple-doubles.\n"
                "inline constexpr TripleDouble kInverseFactorial[%d] = {\n",
                kLast, kLast + 1);
    Real value;
    for (int n = 0; n <= kLast; ++n) {
        mpfr_fac_ui(value.get(), static_cast<unsigned long>(n), MPFR_RNDN);
        mpfr_ui_div(value.get(), 1, value.get(), MPFR_RNDN);
        std::printf("    ");
        PrintTriple(value.get(), ",\n");
    }
    std::printf("};\n");
}

} // namespace

int main() {
    Real pi;
    mpfr_const_pi(pi.get(), MPFR_RNDN);
    std::printf("// Generated by make_math_tables (tests/math) with MPFR; do not edit.\n"
                "// Every value is the nearest double to what its comment names, or to what\n"
                "// the parts before it leave.\n\n");
    PrintSinCos(pi.get());
    PrintExp();
    PrintInverseFactorials();
    std::printf("\n");
    PrintExactConstants();
    return 0;
}
