// The plug-in's correctly rounded sin, cos and exp against the C library's
// (glibc here), nanoseconds per call on 4096 random arguments over the range
// the kernels use them in, each called through a function pointer, timed
// side by side (side_by_side.h). Also the accurate path alone against the
// same, and, printed at the end, the share of calls that take it.
#include <benchmark/benchmark.h>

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

constexpr std::size_t kArguments = 4096;
constexpr double kPi = std::numbers::pi;

using Function = double (*)(double);
using FastApproximation = math::detail::FastApproximation (*)(double);

// Volatile, so that no call can be inlined or hoisted.
struct Measured {
    const char *name;
    Function const volatile ours;
    Function const volatile accurate;
    Function const volatile libm;
    FastApproximation fast;
    double low;
    double high;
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

const Measured kMeasured[] = {
    {"sin on [0, 32767 pi)", math::Sin, math::detail::AccurateSin, LibmSin, math::detail::FastSin,
     0.0, 32767 * kPi},
    {"cos on [0, 2 pi]", math::Cos, math::detail::AccurateCos, LibmCos, math::detail::FastCos, 0.0,
     2 * kPi},
    {"exp on [-200, 0]", math::Exp, math::detail::AccurateExp, LibmExp, math::detail::FastExp,
     -200.0, 0.0},
};

std::vector<double> Arguments(const Measured &m, std::size_t count, unsigned seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> uniform(m.low, m.high);
    std::vector<double> xs(count);
    for (double &x : xs) {
        x = uniform(random);
    }
    return xs;
}

void RegisterAll() {
    for (const Measured &m : kMeasured) {
        for (const bool accurateOnly : {false, true}) {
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
