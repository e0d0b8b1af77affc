// The kernel figures against what can be derived by hand or in closed form:
// responses of the triangle and the cubic B-spline, areas through the sine
// integral, the Gaussian's figures from its standard deviation p/20, and the
// step responses of the piecewise cubics.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "analysis.h"
#include "error.h"
#include "number_format.h"
#include "options.h"
#include "resampling_kernel.h"
#include "text_encoding.h"
#include "wfhost_test_support.h"

namespace wfhost::test {
namespace {

constexpr double kPi = std::numbers::pi;

// Si(x), the integral of sin(t)/t from 0 to x: its power series up to 4,
// where the terms stay small enough not to cancel, and beyond that the
// continued fraction of the exponential integral E1(ix), evaluated by the
// modified Lentz method.
double SineIntegral(double x) {
    if (x < 0.0) {
        return -SineIntegral(-x);
    }
    if (x <= 4.0) {
        double sum = 0.0;
        double power = x; // (-1)^k x^(2k+1) / (2k+1)!
        for (int k = 0; k < 40; ++k) {
            sum += power / (2 * k + 1);
            power *= -x * x / ((2.0 * k + 2.0) * (2.0 * k + 3.0));
        }
        return sum;
    }
    std::complex<double> b(1.0, x);
    std::complex<double> c = 1e300;
    std::complex<double> d = 1.0 / b;
    std::complex<double> h = d;
    for (int i = 2; i < 10000; ++i) {
        const double a = -(i - 1.0) * (i - 1.0);
        b += 2.0;
        d = 1.0 / (a * d + b);
        c = b + a / c;
        const std::complex<double> change = c * d;
        h *= change;
        if (std::abs(change - 1.0) < 1e-16) {
            break;
        }
    }
    h *= std::complex<double>(std::cos(x), -std::sin(x));
    return kPi / 2.0 + h.imag();
}

TEST(SineIntegral, MatchesKnownValues) {
    // The oracle for the areas below: Si(pi) is the Wilbraham-Gibbs
    // constant; both methods agree where both converge.
    EXPECT_NEAR(SineIntegral(kPi), 1.8519370519824661704, 1e-15);
    EXPECT_NEAR(SineIntegral(2.0 * kPi), 1.4181515761326284502, 1e-15);
    EXPECT_NEAR(SineIntegral(1e6), kPi / 2.0, 1e-6);
    EXPECT_EQ(SineIntegral(-3.0), -SineIntegral(3.0));
}

// How closely each figure must match its closed form. The quadrature itself
// is far better than this (see the README); the bound leaves room for the
// last bits of the libm calls on both sides.
constexpr double kClose = 1e-12;

class Analysis : public ::testing::Test {
protected:
    Analysis() : library_(PluginPath()), catalogue_(library_.catalogue()) {}

    ResamplingKernel make(const std::string &choice) const {
        return ResamplingKernel(catalogue_, ParseKernelChoice(choice));
    }
    KernelAnalysis analyse(const std::string &choice) const { return AnalyseKernel(make(choice)); }
    // Every catalogue entry at every parameter of its range.
    std::vector<ResamplingKernel> everyKernel() const {
        std::vector<ResamplingKernel> kernels;
        for (const WindowFuncPluginInfo *record : catalogue_) {
            if (record->paramName == nullptr) {
                kernels.emplace_back(*record, std::nullopt);
                continue;
            }
            for (int p = record->paramMin; p <= record->paramMax; ++p) {
                kernels.emplace_back(*record, p);
            }
        }
        return kernels;
    }

private:
    PluginLibrary library_;
    Catalogue catalogue_;
};

double Sinc(double f) {
    return f == 0.0 ? 1.0 : std::sin(kPi * f) / (kPi * f);
}

// The first f > 0 where `h` falls to `level`, by bisection on the closed
// form: an independent route to the same frequency.
template <typename H>
double SolveFall(const H &h, double level, double low, double high) {
    for (int i = 0; i < 200; ++i) {
        const double middle = (low + high) / 2.0;
        (h(middle) > level ? low : high) = middle;
    }
    return (low + high) / 2.0;
}

TEST_F(Analysis, BilinearIsSincSquared) {
    const KernelAnalysis a = analyse("Bilinear");
    EXPECT_NEAR(a.area, 1.0, kClose);
    EXPECT_TRUE(a.interpolating);
    ASSERT_EQ(a.response.size(), static_cast<std::size_t>(kResponseSamples));
    for (std::size_t j = 0; j < a.response.size(); ++j) {
        const double f = static_cast<double>(j) * kResponseStep;
        EXPECT_NEAR(a.response[j], Sinc(f) * Sinc(f), kClose) << "f = " << f;
    }
    EXPECT_NEAR(a.responseAtNyquist, 4.0 / (kPi * kPi), kClose);
    const auto h = [](double f) { return Sinc(f) * Sinc(f); };
    ASSERT_TRUE(a.halfPowerFrequency && a.halfAmplitudeFrequency);
    EXPECT_NEAR(*a.halfPowerFrequency, SolveFall(h, std::sqrt(0.5), 0.0, 1.0), kClose);
    EXPECT_NEAR(*a.halfAmplitudeFrequency, SolveFall(h, 0.5, 0.0, 1.0), kClose);
    // s(x) = (1 + x)^2 / 2 on [-1, 0]: s = 0.1 at sqrt(0.2) - 1.
    EXPECT_NEAR(a.rise10To90, 2.0 - 2.0 * std::sqrt(0.2), kClose);
    EXPECT_EQ(a.overshoot, 0.0);
    EXPECT_EQ(a.undershoot, 0.0);
    EXPECT_EQ(a.flatFieldRipple, 0.0);
    // The integral of sinc^4 over 0..1/2, integrated by parts down to sine
    // integrals (with X = pi/2), against its whole, 1/3.
    const double x = kPi / 2.0;
    const double passband = (-8.0 / (3.0 * x * x * x) + 32.0 / (6.0 * x) +
                             (64.0 * SineIntegral(4.0 * x) - 32.0 * SineIntegral(2.0 * x)) / 6.0) /
                            (8.0 * kPi);
    EXPECT_NEAR(a.stopbandLeakage, 1.0 - 3.0 * passband, kClose);
}

TEST_F(Analysis, CubicBSplineIsSincToTheFourth) {
    // Bicubic with b = 1, c = 0 is the triangle convolved with itself.
    const KernelAnalysis a = analyse("Bicubic:-4");
    EXPECT_NEAR(a.area, 1.0, kClose);
    EXPECT_FALSE(a.interpolating); // k(0) = 2/3
    for (std::size_t j = 0; j < a.response.size(); ++j) {
        const double f = static_cast<double>(j) * kResponseStep;
        EXPECT_NEAR(a.response[j], std::pow(Sinc(f), 4), kClose) << "f = " << f;
    }
    EXPECT_NEAR(a.responseAtNyquist, 16.0 / std::pow(kPi, 4), kClose);
    const auto h = [](double f) { return std::pow(Sinc(f), 4); };
    EXPECT_NEAR(a.halfAmplitudeFrequency.value_or(0.0), SolveFall(h, 0.5, 0.0, 1.0), kClose);
    EXPECT_EQ(a.overshoot, 0.0);
    EXPECT_EQ(a.flatFieldRipple, 0.0);
}

// Lanczos n: sin(pi x) sin(pi x / n) / (pi^2 x^2 / n), which the product
// formula turns into cosines over x^2 and then, by parts, sine integrals.
double LanczosArea(int n) {
    return ((n + 1) * SineIntegral(kPi * (n + 1)) - (n - 1) * SineIntegral(kPi * (n - 1))) / kPi;
}

// BlackmanSinc n: sinc times 0.42 + 0.5 cos(pi x / n) + 0.08 cos(2 pi x / n);
// each term of the window gives a pair of sine integrals.
double BlackmanSincArea(int n) {
    const auto term = [&](int m) {
        return (SineIntegral(kPi * (n + m)) + SineIntegral(kPi * (n - m))) / kPi;
    };
    return 0.42 * term(0) + 0.5 * term(1) + 0.08 * term(2);
}

TEST_F(Analysis, AreaOfEveryInterpolatingKernel) {
    struct Case {
        std::string kernel;
        double area;
    };
    std::vector<Case> cases = {{"Bilinear", 1.0}, {"Spline16", 1.0}, {"Spline36", 1.0}};
    for (int n = 1; n <= 8; ++n) {
        cases.push_back({"Lanczos:" + std::to_string(n), LanczosArea(n)});
        cases.push_back({"BlackmanSinc:" + std::to_string(n), BlackmanSincArea(n)});
    }
    for (int p = 2; p <= 8; ++p) { // b = 0: the interpolating cubics
        cases.push_back({"Bicubic:" + std::to_string(p), 1.0});
    }
    for (const Case &c : cases) {
        const KernelAnalysis a = analyse(c.kernel);
        EXPECT_TRUE(a.interpolating) << c.kernel;
        EXPECT_NEAR(a.area, c.area, kClose) << c.kernel;
    }
    // The Lanczos and BlackmanSinc areas are not 1: those kernels do leave a
    // ripple in a flat field when a host does not normalise.
    EXPECT_NEAR(LanczosArea(1), 2.0 * SineIntegral(2.0 * kPi) / kPi, 1e-15);
    EXPECT_GT(analyse("Lanczos:3").flatFieldRipple, 1e-3);
}

TEST_F(Analysis, PartitionsOfUnityLeaveNoRipple) {
    // Every Mitchell-Netravali cubic, the triangle and the two splines sum to
    // 1 at every phase.
    for (const char *kernel : {"Bilinear", "Spline16", "Spline36", "Bicubic:-4", "Bicubic:-1",
                               "Bicubic:0", "Bicubic:5", "Bicubic:8"}) {
        const KernelAnalysis a = analyse(kernel);
        EXPECT_EQ(a.flatFieldRipple, 0.0) << kernel;
        EXPECT_NEAR(a.area, 1.0, kClose) << kernel;
    }
}

TEST_F(Analysis, GaussianFollowsItsSigma) {
    for (int p = 1; p <= 24; ++p) {
        SCOPED_TRACE("Gaussian:" + std::to_string(p));
        const ResamplingKernel kernel = make("Gaussian:" + std::to_string(p));
        const double sigma = p / 20.0;
        const double r = kernel.radius();
        const double edge = std::exp(-200.0 * r * r / (p * p));
        const KernelAnalysis a = AnalyseKernel(kernel);
        EXPECT_NEAR(a.area,
                    sigma * std::sqrt(2.0 * kPi) * std::erf(r / (sigma * std::sqrt(2.0))) -
                        2.0 * r * edge,
                    kClose);
        EXPECT_EQ(a.overshoot, 0.0);
        EXPECT_EQ(a.undershoot, 0.0);
    }
    // At p = 1 (cut at 20 sigma) and p = 7 (at 5.7 sigma, lowered by 8e-8)
    // the cut and the lowering are far below what is checked here, so the
    // figures are those of the Gaussian itself: H(f) = exp(-2 pi^2 sigma^2
    // f^2), falling to a level h at sqrt(-ln h / 2) / (pi sigma).
    for (const int p : {1, 7}) {
        SCOPED_TRACE("Gaussian:" + std::to_string(p));
        const double sigma = p / 20.0;
        const double tolerance = p == 1 ? kClose : 1e-6;
        const KernelAnalysis a = analyse("Gaussian:" + std::to_string(p));
        const auto fall = [&](double level) {
            return std::sqrt(-std::log(level) / 2.0) / (kPi * sigma);
        };
        EXPECT_NEAR(a.halfAmplitudeFrequency.value_or(0.0), fall(0.5), tolerance);
        EXPECT_NEAR(a.halfPowerFrequency.value_or(0.0), fall(std::sqrt(0.5)), tolerance);
        const auto h = [&](double f) { return std::exp(-2.0 * kPi * kPi * sigma * sigma * f * f); };
        EXPECT_NEAR(a.responseAtNyquist, h(0.5), tolerance);
        // The integral of H^2 above 1/2 over the whole: erfc(pi sigma).
        EXPECT_NEAR(a.stopbandLeakage, std::erfc(kPi * sigma), tolerance);
        // By Poisson's summation the tap sum over the area is
        // 1 + 2 sum_m H(m) cos(2 pi m t), largest at t = 0.
        double ripple = 0.0;
        for (int m = 1; m < 100; ++m) {
            ripple += 2.0 * h(m);
        }
        EXPECT_NEAR(a.flatFieldRipple, ripple, tolerance);
        // s is the normal distribution: 0.1 and 0.9 at -+1.2815515655 sigma.
        EXPECT_NEAR(a.rise10To90, 2.0 * 1.2815515655446004 * sigma, tolerance);
    }
}

TEST_F(Analysis, StepResponsesOfThePiecewiseCubics) {
    // Each interpolating cubic rises to its overshoot at x = 1, past which
    // it is negative: 1 + the (negative) integral of k over 1..2. For the
    // Mitchell-Netravali cubics with b = 0 that integral is -c / 12. The
    // second ring is the dip below 1 at x = 2 that Spline36's third lobe,
    // ((x/11 - 45/209) x + 26/209) x over 0..1, fills again: 11/836; the
    // two-lobed cubics settle from their peak without one.
    struct Case {
        std::string kernel;
        double overshoot;
        double secondRing;
    };
    std::vector<Case> cases = {{"Spline16", 1.0 / 20.0, 0.0},
                               {"Spline36", 5.0 / 76.0, 11.0 / 836.0}};
    for (int p = 2; p <= 8; ++p) {
        cases.push_back({"Bicubic:" + std::to_string(p), (p + 4) / 12.0 / 12.0, 0.0});
    }
    for (const Case &c : cases) {
        const KernelAnalysis a = analyse(c.kernel);
        EXPECT_NEAR(a.overshoot, c.overshoot, kClose) << c.kernel;
        EXPECT_NEAR(a.undershoot, c.overshoot, kClose) << c.kernel;
        EXPECT_NEAR(a.secondRing, c.secondRing, kClose) << c.kernel;
    }
    // Kernels that never overshoot have no ring to follow it.
    for (const char *smooth : {"Bilinear", "Bicubic:-4", "Gaussian:12", "Lanczos:1"}) {
        EXPECT_EQ(analyse(smooth).secondRing, 0.0) << smooth;
    }
}

TEST_F(Analysis, LanczosRingsMoreAsItWidens) {
    // Lanczos 1 is positive everywhere: no ringing. From there the overshoot
    // grows with the radius towards, but never past, that of the ideal
    // low-pass filter: Si(pi)/pi - 1/2, the Gibbs overshoot.
    double previous = -1.0;
    for (int n = 1; n <= 8; ++n) {
        const double overshoot = analyse("Lanczos:" + std::to_string(n)).overshoot;
        if (n == 1) {
            EXPECT_EQ(overshoot, 0.0);
        }
        EXPECT_GT(overshoot, previous) << "Lanczos:" << n;
        EXPECT_LT(overshoot, SineIntegral(kPi) / kPi - 0.5) << "Lanczos:" << n;
        previous = overshoot;
    }
}

TEST_F(Analysis, EvenKernelsRingAlikeOnBothSides) {
    // For an even kernel s(x) + s(-x) = 1, so overshoot and undershoot
    // agree, the response starts at 1, and the -6 dB point of an
    // interpolating kernel sits near the Nyquist frequency.
    for (const ResamplingKernel &kernel : everyKernel()) {
        SCOPED_TRACE(kernel.label());
        const KernelIntegrals integrals(kernel);
        for (const double x : {0.1, 0.5, 1.0, 1.37}) {
            EXPECT_NEAR(integrals.step(x) + integrals.step(-x), 1.0, kClose) << x;
        }
        EXPECT_EQ(integrals.step(-kernel.radius()), 0.0);
        EXPECT_EQ(integrals.step(kernel.radius()), 1.0);
        const KernelAnalysis a = AnalyseKernel(integrals);
        EXPECT_NEAR(a.overshoot, a.undershoot, kClose);
        EXPECT_EQ(a.response.front(), 1.0);
        EXPECT_GT(a.rise10To90, 0.0);
        EXPECT_GE(a.stopbandLeakage, 0.0);
        EXPECT_LT(a.stopbandLeakage, 1.0);
    }
}

TEST(AnalysisOfBrokenKernels, RefuseValuesThatAreNotNumbers) {
    const PluginLibrary library(BrokenPluginPath());
    const Catalogue catalogue = library.catalogue();
    // NaN only at |x| = 0.25, which the tap sums reach.
    const ResamplingKernel hole(catalogue, ParseKernelChoice("Hole"));
    EXPECT_THROW(AnalyseKernel(hole), Error);
    // Upside down is still a kernel: its normalised responses are the
    // triangle's.
    const KernelAnalysis inverted =
        AnalyseKernel(ResamplingKernel(catalogue, ParseKernelChoice("Inverted")));
    EXPECT_NEAR(inverted.area, -1.0, kClose);
    EXPECT_NEAR(inverted.responseAtNyquist, 4.0 / (kPi * kPi), kClose);
}

std::vector<std::string> Fields(const std::string &line) {
    std::vector<std::string> fields;
    std::istringstream stream(line);
    for (std::string field; stream >> field;) {
        fields.push_back(field);
    }
    return fields;
}

TEST(AnalyseCommand, TableLinesUpAndAgreesWithTheJson) {
    const RunResult table = RunWfhost({"analyse"});
    ASSERT_EQ(table.status, 0) << table.err;
    const RunResult json = RunWfhost({"analyse", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const PluginLibrary library(PluginPath());
    const Catalogue catalogue = library.catalogue();
    std::istringstream lines(table.out);
    std::string header;
    std::getline(lines, header);
    EXPECT_EQ(Fields(header).front(), "kernel");
    std::size_t rows = 0;
    for (std::string line; std::getline(lines, line); ++rows) {
        ASSERT_LT(rows, catalogue.size());
        const ResamplingKernel kernel(*catalogue[rows], std::nullopt);
        const std::vector<std::string> fields = Fields(line);
        ASSERT_EQ(fields.size(), Fields(header).size()) << line;
        EXPECT_EQ(fields[0], kernel.label());
        // Numbers are right-aligned under their headings: every line ends
        // in the same display column.
        EXPECT_EQ(DisplayWidth(line), DisplayWidth(header)) << line;
        // The table's area is the JSON's to four significant digits.
        const KernelAnalysis a = AnalyseKernel(kernel);
        EXPECT_EQ(fields[1], FormatSignificant(a.area, 4)) << line;
        EXPECT_NE(json.out.find("{\"kernel\": " + JsonQuote(kernel.label()) +
                                ", \"name\": " + JsonQuote(kernel.name())),
                  std::string::npos);
        EXPECT_NE(json.out.find("\"area\": " + FormatDouble(a.area) + ","), std::string::npos);
    }
    EXPECT_EQ(rows, catalogue.size());
}

TEST(AnalyseCommand, JsonCarriesTheSampledResponse) {
    const RunResult run = RunWfhost({"analyse", "Bilinear", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::size_t values = run.out.find("\"values\": [");
    ASSERT_NE(values, std::string::npos) << run.out;
    std::string list = run.out.substr(values + 11);
    list = list.substr(0, list.find(']'));
    std::vector<double> response;
    std::istringstream items(list);
    for (std::string item; std::getline(items, item, ',');) {
        response.push_back(std::strtod(item.c_str(), nullptr));
    }
    ASSERT_EQ(response.size(), static_cast<std::size_t>(kResponseSamples));
    EXPECT_EQ(response.front(), 1.0);
    EXPECT_NEAR(response[128], 4.0 / (kPi * kPi), kClose); // f = 0.5
    EXPECT_NEAR(response[256], 0.0, kClose);               // the triangle's null at f = 1
    for (const char *key :
         {"\"interpolating\": true", "\"flat_field_ripple\": 0", "\"half_power_frequency\": 0.3",
          "\"half_amplitude_frequency\": 0.4", "\"response_at_nyquist\": 0.4",
          "\"stopband_leakage\": 0.05", "\"overshoot\": 0", "\"undershoot\": 0",
          "\"rise_10_90\": 1.1", "\"step\": 0.00390625", "\"parameter\": null"}) {
        EXPECT_NE(run.out.find(key), std::string::npos) << key;
    }
}

TEST(AnalyseCommand, AllParamsSweepsEachRange) {
    const RunResult run = RunWfhost({"analyse", "Lanczos", "Spline16", "--all-params"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> labels;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        labels.push_back(Fields(line).front());
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"kernel", "Lanczos:1", "Lanczos:2", "Lanczos:3",
                                                "Lanczos:4", "Lanczos:5", "Lanczos:6", "Lanczos:7",
                                                "Lanczos:8", "Spline16"}));
}

TEST(AnalyseCommand, BadChoicesAreRefused) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"analyse", "Lanczos:3", "--all-params"}, 2, "name Lanczos without :P"},
        {{"analyse", "Lanczos:9"}, 1, "outside its range 1..8"},
        {{"analyse", "Nope"}, 1, "unknown kernel 'Nope'"},
        {{"analyse", "Hole", "--plugin", BrokenPluginPath()},
         1,
         "kernel Hole gives a raw tap sum that is not finite at phase 0.25"},
    };
    for (const Case &c : cases) {
        const RunResult run = RunWfhost(c.args);
        EXPECT_EQ(run.status, c.status) << c.args[1];
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << c.args[1];
    }
}

} // namespace
} // namespace wfhost::test
