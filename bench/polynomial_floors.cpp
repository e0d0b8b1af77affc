/*
 * Evaluates four piecewise polynomial kernels on |x|, so each is even and gives 0 beyond its last
 * piece. They share one signature and are reached through the volatile pointers at the end.
 * Bicubic alone reads the coefficients passed with x.
 */
#include "polynomial_floors.h"

#include <cmath>

namespace floors {
namespace {

double Bilinear(double x, const Cubic *) {
    const double a = std::fabs(x);
    if (a > 1.0) {
        return 0.0;
    }
    return 1.0 - a;
}

double Spline16(double x, const Cubic *) {
    const double a = std::fabs(x);
    if (a < 1.0) {
        return ((a - 9.0 / 5.0) * a - 1.0 / 5.0) * a + 1.0;
    }
    if (a < 2.0) {
        // Measured from the piece's inner edge, so a = 1 gives c = 0 and a result of 0, where the
        // first piece also ends.
        const double c = a - 1.0;
        return ((4.0 / 5.0 - c * (1.0 / 3.0)) * c - 7.0 / 15.0) * c;
    }
    return 0.0;
}

double Spline36(double x, const Cubic *) {
    const double a = std::fabs(x);
    if (a < 1.0) {
        return ((13.0 / 11.0 * a - 453.0 / 209.0) * a - 3.0 / 209.0) * a + 1.0;
    }
    if (a < 2.0) {
        const double c = a - 1.0;
        return ((270.0 / 209.0 - 6.0 / 11.0 * c) * c - 156.0 / 209.0) * c;
    }
    if (a < 3.0) {
        const double c = a - 2.0;
        return ((1.0 / 11.0 * c - 45.0 / 209.0) * c + 26.0 / 209.0) * c;
    }
    return 0.0;
}

double Bicubic(double x, const Cubic *cubic) {
    // Read before any range test, so cubic must be valid even when |x| is 2 or more.
    const double b = cubic->b;
    const double c = cubic->c;
    const double a = std::fabs(x);
    if (a < 1.0) {
        return ((12.0 - 9.0 * b - 6.0 * c) * a * a * a + ((12.0 * b - 18.0) + 6.0 * c) * a * a +
                (6.0 - 2.0 * b)) /
               6.0;
    }
    // With b = 0 and c = 0.5, a = 1 gives (-3 + 15 - 24 + 12) / 6 = 0.
    if (a < 2.0) {
        return ((-b - 6.0 * c) * a * a * a + (6.0 * b + 30.0 * c) * a * a +
                (-12.0 * b - 48.0 * c) * a + (8.0 * b + 24.0 * c)) /
               6.0;
    }
    return 0.0;
}

} // namespace

// Volatile, so that no caller can see which function it calls and inline it.
Polynomial const volatile kBilinear = Bilinear;
Polynomial const volatile kSpline16 = Spline16;
Polynomial const volatile kSpline36 = Spline36;
Polynomial const volatile kBicubic = Bicubic;

} // namespace floors
