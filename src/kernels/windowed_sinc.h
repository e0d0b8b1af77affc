// Windowed sinc: sin(pi a)/(pi a) under a window spanning the radius n,
// which is the parameter itself. Maths supplies sin and cos (plugin_maths.h
// says what it is).
//
// The order of every operation below is part of the kernel's contract and the
// golden table pins its bits: do not tidy a bracket, merge a division or
// factor out a term.
#ifndef WINDOWFUNCS_KERNELS_WINDOWED_SINC_H
#define WINDOWFUNCS_KERNELS_WINDOWED_SINC_H

#include <cmath>
#include <cstdint>

#include "kernel_state.h"
#include "magnitude.h"

namespace windowfuncs::kernels {

// pi as 4*atan(1): the double nearest pi.
inline constexpr double kPi = 3.141592653589793;

// Below this the sinc is 1 to the last bit: 2^-52, the spacing of doubles
// just above 1.
inline constexpr double kSincEpsilon = 0x1p-52;

// The steps both kernels take: exactly 1 below the threshold, exactly 0 from
// the radius n outward (also every a when n <= 0), and otherwise
// value(a, n). The comparisons are quiet (isless), so that a NaN distance
// raises nothing; it is neither below the threshold nor below n, and gives 0.
template <typename Value>
double WindowedSinc(double x, const RadiusState &state, Value value) {
    const double a = Magnitude(x);
    if (std::isless(a, kSincEpsilon)) {
        return 1.0;
    }
    const double n = state.radius;
    if (!std::isless(a, n)) {
        return 0.0;
    }
    return value(a, n);
}

template <typename Maths>
struct Lanczos {
    static RadiusState Create(std::int16_t p) { return {.radius = p}; }

    static double Evaluate(double x, const RadiusState &state) {
        return WindowedSinc(x, state, [](double a, double n) {
            const double u = kPi * a;
            return Maths::Sin(u) * Maths::Sin(u / n) / (kPi * kPi * a * a / n);
        });
    }
};

template <typename Maths>
struct BlackmanSinc {
    static RadiusState Create(std::int16_t p) { return {.radius = p}; }

    static double Evaluate(double x, const RadiusState &state) {
        return WindowedSinc(x, state, [](double a, double n) {
            const double t = kPi * a;
            // 0.42 - 0.5 + 0.08 = 0: the window closes at a = n.
            const double w = (0.5 * Maths::Cos(t / n) + 0.42) + 0.08 * Maths::Cos(2.0 * t / n);
            return (Maths::Sin(t) / t) * w;
        });
    }
};

} // namespace windowfuncs::kernels

#endif
