// Every kernel as its defining formula, written out by the tests: each basic
// operation in IEEE double in the order the kernel is defined, with sin, cos
// and exp supplied by the caller (MPFR's correctly rounded ones for the
// oracle test, the plug-in's own elsewhere). Looked up by the row's name.
#ifndef WINDOWFUNCS_TESTS_KERNEL_FORMULAS_H
#define WINDOWFUNCS_TESTS_KERNEL_FORMULAS_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace wftest {

struct Transcendentals {
    double (*sin)(double);
    double (*cos)(double);
    double (*exp)(double);
};

namespace formulas {

inline constexpr double kPi = std::numbers::pi;

inline double Lanczos(double x, int radius, const Transcendentals &f) {
    const double a = std::fabs(x);
    if (a < 0x1p-52) {
        return 1.0;
    }
    const double n = radius;
    if (!(a < n)) {
        return 0.0;
    }
    const double u = kPi * a;
    return f.sin(u) * f.sin(u / n) / (kPi * kPi * a * a / n);
}

inline double BlackmanSinc(double x, int radius, const Transcendentals &f) {
    const double a = std::fabs(x);
    if (a < 0x1p-52) {
        return 1.0;
    }
    const double n = radius;
    if (!(a < n)) {
        return 0.0;
    }
    const double t = kPi * a;
    const double w = (0.5 * f.cos(t / n) + 0.42) + 0.08 * f.cos(2 * t / n);
    return (f.sin(t) / t) * w;
}

inline double Gaussian(double x, int p, const Transcendentals &f) {
    const int r = std::max((p + 5) / 6, 1);
    const double k = static_cast<double>(r * r) / (static_cast<double>(p * p) * 0.02);
    const double edgeValue = f.exp(-4 * k);
    const double a = std::fabs(x);
    if (!(a < r)) {
        return 0.0;
    }
    const double q = 2 * a / r;
    return f.exp(-(q * q * k)) - edgeValue;
}

inline double Bilinear(double x, int, const Transcendentals &) {
    const double a = std::fabs(x);
    return a > 1.0 ? 0.0 : 1.0 - a;
}

inline double Spline16(double x, int, const Transcendentals &) {
    const double a = std::fabs(x);
    if (a < 1) {
        return ((a - 9.0 / 5) * a - 1.0 / 5) * a + 1;
    }
    const double c = a - 1;
    if (a < 2) {
        return ((4.0 / 5 - c * (1.0 / 3)) * c - 7.0 / 15) * c;
    }
    return 0.0;
}

inline double Spline36(double x, int, const Transcendentals &) {
    const double a = std::fabs(x);
    if (a < 1) {
        return ((13.0 / 11 * a - 453.0 / 209) * a - 3.0 / 209) * a + 1;
    }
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

inline double Bicubic(double x, int p, const Transcendentals &) {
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

} // namespace formulas

using Formula = double (*)(double x, int p, const Transcendentals &f);

// The formula of the row with this name, or null for a name the tests do
// not know.
inline Formula FormulaOf(const char *name) {
    struct Named {
        const char *name;
        Formula formula;
    };
    static constexpr Named kNamed[] = {
        {"Lanczos", formulas::Lanczos},   {"Bilinear", formulas::Bilinear},
        {"Bicubic", formulas::Bicubic},   {"BlackmanSinc", formulas::BlackmanSinc},
        {"Gaussian", formulas::Gaussian}, {"Spline16", formulas::Spline16},
        {"Spline36", formulas::Spline36},
    };
    for (const Named &named : kNamed) {
        if (std::strcmp(named.name, name) == 0) {
            return named.formula;
        }
    }
    return nullptr;
}

} // namespace wftest

#endif
