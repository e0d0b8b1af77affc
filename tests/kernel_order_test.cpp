// Every kernel is defined as a sequence of double operations in a fixed
// order. These are the formulas as written, evaluated by the test in that
// order; the plug-in must agree to the bit. A reordered expression, a fused
// multiply-add or x87 excess precision in the build shows up here.
#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/plugin_under_test.h"

namespace {

using wftest::Bits;
using wftest::Kernel;

constexpr double kPi = std::numbers::pi;

double Lanczos(double x, int radius) {
    const double a = std::fabs(x);
    if (a < 0x1p-52)
        return 1.0;
    const double n = radius;
    if (!(a < n))
        return 0.0;
    const double u = kPi * a;
    return std::sin(u) * std::sin(u / n) / (kPi * kPi * a * a / n);
}

double BlackmanSinc(double x, int radius) {
    const double a = std::fabs(x);
    if (a < 0x1p-52)
        return 1.0;
    const double n = radius;
    if (!(a < n))
        return 0.0;
    const double t = kPi * a;
    const double w = (0.5 * std::cos(t / n) + 0.42) + 0.08 * std::cos(2 * t / n);
    return (std::sin(t) / t) * w;
}

double Bilinear(double x, int) {
    const double a = std::fabs(x);
    return a > 1.0 ? 0.0 : 1.0 - a;
}

double Spline16(double x, int) {
    const double a = std::fabs(x);
    if (a < 1)
        return ((a - 9.0 / 5) * a - 1.0 / 5) * a + 1;
    const double c = a - 1;
    if (a < 2)
        return ((4.0 / 5 - c * (1.0 / 3)) * c - 7.0 / 15) * c;
    return 0.0;
}

double Spline36(double x, int) {
    const double a = std::fabs(x);
    if (a < 1)
        return ((13.0 / 11 * a - 453.0 / 209) * a - 3.0 / 209) * a + 1;
    if (a < 2) {
        const double c = a - 1;
        return ((270.0 / 209 - 6.0 / 11 * c) * c - 156.0 / 209) * c;
    }
    if (a < 3) {
        const double c = a - 2;
        return ((1.0 / 11 * c - 45.0 / 209) * c + 26.0 / 209) * c;
    }
    return 0.0;
}

double Bicubic(double x, int p) {
    const double c = (p + 4) / 12.0;
    const double b = std::max(1 - 2 * c, 0.0);
    const double a = std::fabs(x);
    if (a < 1) {
        const double c3 = 12 - 9 * b - 6 * c;
        const double c2 = (12 * b - 18) + 6 * c;
        const double c0 = 6 - 2 * b;
        return (c3 * a * a * a + c2 * a * a + c0) / 6;
    }
    if (a < 2) {
        const double c3 = -b - 6 * c;
        const double c2 = 6 * b + 30 * c;
        const double c1 = -12 * b - 48 * c;
        const double c0 = 8 * b + 24 * c;
        return (c3 * a * a * a + c2 * a * a + c1 * a + c0) / 6;
    }
    return 0.0;
}

double Gaussian(double x, int p) {
    const int r = std::max((p + 5) / 6, 1);
    const double k = static_cast<double>(r * r) / (static_cast<double>(p * p) * 0.02);
    const double edgeValue = std::exp(-4 * k);
    const double a = std::fabs(x);
    if (!(a < r))
        return 0.0;
    const double q = 2 * a / r;
    return std::exp(-(q * q * k)) - edgeValue;
}

struct Written {
    const char *name;
    double (*formula)(double x, int p);
};
const Written kFormulas[] = {{"Lanczos", Lanczos},   {"Bilinear", Bilinear},
                             {"Bicubic", Bicubic},   {"BlackmanSinc", BlackmanSinc},
                             {"Gaussian", Gaussian}, {"Spline16", Spline16},
                             {"Spline36", Spline36}};

TEST(KernelOrder, AgreesWithTheWrittenFormulaToTheBit) {
    std::vector<double> xs;
    for (int i = -9 * 96; i <= 9 * 96; ++i) {
        xs.push_back(i / 96.0);
        xs.push_back(i / 96.0 + 1.0 / 7.0);
    }
    for (const Written &written : kFormulas) {
        const WindowFuncPluginInfo &record = wftest::Record(written.name);
        // A few parameters beyond the range too: the formulas hold there.
        for (int p = record.paramMin - 2; p <= record.paramMax + 2; ++p) {
            if (std::string_view(written.name) == "Gaussian" && p == 0)
                continue; // 0/0 is covered by the value table
            const Kernel kernel(record, static_cast<std::int16_t>(p));
            for (const double x : xs) {
                ASSERT_EQ(Bits(kernel(x)), Bits(written.formula(x, p)))
                    << record.name << " p=" << p << " x=" << x;
            }
        }
    }
}

} // namespace
