// The plug-in's correctly rounded sin, cos and exp against the C library's
// (glibc here), nanoseconds per call on 8192 random arguments spread evenly
// over the ranges the kernels use them in, each called through a function
// pointer, timed side by side (side_by_side.h); then the argument classes
// outside the fast paths' ranges, which a host may pass: random doubles of
// every exponent for sin and cos, exp where it overflows, where its results
// are subnormal and beyond. Also the accurate path alone against the same,
// and, printed at the end, the share of calls that take it.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "correctly_rounded.h"
#include "internal.h"
#include "side_by_side.h"

namespace {

namespace math = windowfuncs::math;

constexpr std::size_t kArguments = 8192;
constexpr double kPi = std::numbers::pi;

using Function = double (*)(double);
using FastApproximation = math::detail::FastApproximation (*)(double);

// Volatile, so that no call can be inlined or hoisted. Arguments are
// uniform on [low, high], or random bit patterns of finite doubles (every
// exponent alike) when `anyDouble` is set; `fastRange` marks the ranges the
// fast paths serve, which also get a row for the accurate path alone.
struct Measured {
    const char *name;
    Function const volatile ours;
    Function const volatile accurate;
    Function const volatile libm;
    FastApproximation fast;
    double low;
    double high;
    bool anyDouble;
    bool fastRange;
};

double LibmSin(double x) {
    return std::sin(x);
}
double LibmCos(double x) {
    return std::cos(x);
}
double LibmExp(double x) {
    return std::exp(x);
}

Measured Sin(const char *name, double low, double high, bool anyDouble = false) {
    return {name, math::Sin, math::detail::AccurateSin,  LibmSin, math::detail::FastSin, low,
            high, anyDouble, !anyDouble && high < 0x1p20};
}
Measured Cos(const char *name, double low, double high, bool anyDouble = false) {
    return {name, math::Cos, math::detail::AccurateCos,  LibmCos, math::detail::FastCos, low,
            high, anyDouble, !anyDouble && high < 0x1p20};
}
Measured Exp(const char *name, double low, double high) {
    return {name, math::Exp, math::detail::AccurateExp,   LibmExp, math::detail::FastExp, low,
            high, false,     low > -660.0 && high < 660.0};
}

const Measured kMeasured[] = {
    Sin("sin on [-8 pi, 8 pi]", -8 * kPi, 8 * kPi),
    Sin("sin on [0, 32767 pi)", 0.0, 32767 * kPi),
    Cos("cos on [-8 pi, 8 pi]", -8 * kPi, 8 * kPi),
    Cos("cos on [0, 2 pi]", 0.0, 2 * kPi),
    Exp("exp on [-200, 0]", -200.0, 0.0),
    Exp("exp on [-1, 0]", -1.0, 0.0),
    Sin("sin of any double", 0.0, 0.0, true),
    Cos("cos of any double", 0.0, 0.0, true),
    Sin("sin on [2^20, 2^30]", 0x1p20, 0x1p30),
    Exp("exp on [-745, -660]", -745.0, -660.0),
    Exp("exp on [-745, -709], subnormal", -745.0, -709.0),
    Exp("exp on [660, 709]", 660.0, 709.0),
};

std::vector<double> Arguments(const Measured &m, std::size_t count, unsigned seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> uniform(m.low, m.high);
    std::vector<double> xs(count);
    for (double &x : xs) {
        if (m.anyDouble) {
            do {
                x = std::bit_cast<double>(random());
            } while (!std::isfinite(x));
        } else {
            x = uniform(random);
        }
    }
    return xs;
}

void RegisterAll() {
    for (const Measured &m : kMeasured) {
        for (const bool accurateOnly : {false, true}) {
            if (accurateOnly && !m.fastRange) {
                continue;
            }
            const std::string name = std::string(m.name) + (accurateOnly ? ", accurate path" : "");
            benchmark::RegisterBenchmark(name.c_str(), [&m, accurateOnly](benchmark::State &state) {
                const std::vector<double> xs = Arguments(m, kArguments, 1);
                const Function ours = accurateOnly ? m.accurate : m.ours;
                const Function libm = m.libm;
                bench::Compare(
                    state, kArguments, [&](std::size_t i) { return ours(xs[i]); },
                    [&](std::size_t i) { return libm(xs[i]); });
            });
        }
    }
}

// How often the fast path's rounding test leaves the result to the
// accurate path, over a million arguments.
void PrintAccuratePathShare() {
    constexpr std::size_t kCount = 1000000;
    std::printf("\n%-34s %14s\n", "calls taking the accurate path", "share");
    for (const Measured &m : kMeasured) {
        if (!m.fastRange) {
            continue;
        }
        std::size_t undecided = 0;
        for (const double x : Arguments(m, kCount, 2)) {
            undecided += m.fast(x).decided ? 0u : 1u;
        }
        std::printf("%-34s %14.2e\n", m.name, static_cast<double>(undecided) / kCount);
    }
}

} // namespace

int main(int argc, char **argv) {
    const int status = bench::Run(argc, argv, RegisterAll, "ours ns", "glibc ns");
    PrintAccuratePathShare();
    return status;
}
