// sin, cos and exp against MPFR: every result must be the correctly rounded
// one, both with the fast path (as the plug-in runs them) and with the
// accurate path alone, on the same arguments. Also checks the error bounds
// each path's rounding relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "functions.h"
#include "mpfr_oracle.h"
#include "support/kernel_arguments.h"

namespace {

using wftest::Bits;
using wftest::Function;
using wftest::FunctionUnderTest;
using wftest::kFunctions;

constexpr double kPi = std::numbers::pi;

struct KernelRange {
    Function function;
    double low;
    double high;
};

// What the kernels need: the range of the arguments they pass over the
// parameters the catalogue offers (support/kernel_arguments.h), and sin on
// to 32767 pi, since the windowed sincs take their radius from a 16-bit
// parameter that nothing checks.
const std::vector<KernelRange> &KernelRanges() {
    static const std::vector<KernelRange> ranges = [] {
        const wftest::KernelArgumentRanges kernels = wftest::RangesOfTheKernels();
        return std::vector<KernelRange>{
            {Function::kSin, kernels.sin.low, std::max(kernels.sin.high, INT16_MAX * kPi)},
            {Function::kCos, kernels.cos.low, kernels.cos.high},
            {Function::kExp, kernels.exp.low, kernels.exp.high},
        };
    }();
    return ranges;
}

// Results of one set of arguments: how many the function (fast path first)
// and its accurate path alone got wrong, and how many the fast path's
// rounding test left to the accurate path.
struct Tally {
    std::uint64_t arguments = 0;
    std::uint64_t wrong = 0;
    std::uint64_t wrongAccurate = 0;
    // Set when the exact fallback alone was checked too.
    bool exactChecked = false;
    std::uint64_t wrongExact = 0;
    std::uint64_t undecided = 0;
    std::vector<std::string> examples;

    void add(const Tally &other) {
        arguments += other.arguments;
        wrong += other.wrong;
        wrongAccurate += other.wrongAccurate;
        exactChecked = exactChecked || other.exactChecked;
        wrongExact += other.wrongExact;
        undecided += other.undecided;
        for (const auto &e : other.examples) {
            if (examples.size() < 10) {
                examples.push_back(e);
            }
        }
    }
};

void CheckOne(const FunctionUnderTest &f, double x, bool withExact, Tally &tally) {
    const double want = wftest::CorrectlyRounded(f.id, x);
    const double got = f.function(x);
    const double accurate = f.accurate(x);
    const bool nan = std::isnan(want);
    const auto differs = [&](double v) { return nan ? !std::isnan(v) : Bits(v) != Bits(want); };
    const bool bad = differs(got);
    const bool badAccurate = differs(accurate);
    const double exact = withExact ? f.exact(x) : want;
    const bool badExact = differs(exact);
    ++tally.arguments;
    tally.wrong += bad ? 1 : 0;
    tally.wrongAccurate += badAccurate ? 1 : 0;
    tally.exactChecked = tally.exactChecked || withExact;
    tally.wrongExact += badExact ? 1 : 0;
    const auto fast = f.fastApproximation(x);
    tally.undecided += fast.taken && !fast.decided ? 1 : 0;
    if ((bad || badAccurate || badExact) && tally.examples.size() < 10) {
        char line[200];
        std::snprintf(line, sizeof line, "%s(%a): %a, accurate path %a, exact fallback %a, MPFR %a",
                      f.name, x, got, accurate, exact, want);
        tally.examples.emplace_back(line);
    }
}

unsigned Threads() {
    return std::max(1u, std::thread::hardware_concurrency());
}

// Checks argument(i) for i in [0, count) on every core, by the exact
// fallback alone too when withExact is set.
Tally CheckAll(const FunctionUnderTest &f, std::uint64_t count,
               const std::function<double(std::uint64_t, std::mt19937_64 &)> &argument,
               bool withExact = false) {
    const unsigned threads = Threads();
    std::vector<Tally> tallies(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::mt19937_64 random(0x9e3779b97f4a7c15u * (t + 1) + static_cast<unsigned>(f.id));
            for (std::uint64_t i = t; i < count; i += threads) {
                CheckOne(f, argument(i, random), withExact, tallies[t]);
            }
        });
    }
    for (auto &worker : workers) {
        worker.join();
    }
    Tally total;
    for (const Tally &t : tallies) {
        total.add(t);
    }
    return total;
}

Tally CheckList(const FunctionUnderTest &f, const std::vector<double> &xs, bool withExact = false) {
    return CheckAll(
        f, xs.size(), [&](std::uint64_t i, std::mt19937_64 &) { return xs[i]; }, withExact);
}

void ExpectAllCorrect(const char *what, const FunctionUnderTest &f, const Tally &tally) {
    std::printf("%-44s %s: %10llu arguments, not correctly rounded %llu (accurate path alone "
                "%llu), fast path undecided %.2e\n",
                what, f.name, static_cast<unsigned long long>(tally.arguments),
                static_cast<unsigned long long>(tally.wrong),
                static_cast<unsigned long long>(tally.wrongAccurate),
                static_cast<double>(tally.undecided) / static_cast<double>(tally.arguments));
    if (tally.exactChecked) {
        std::printf("%-44s %s: exact fallback alone not correctly rounded %llu\n", what, f.name,
                    static_cast<unsigned long long>(tally.wrongExact));
    }
    EXPECT_EQ(tally.wrong, 0u) << what;
    EXPECT_EQ(tally.wrongAccurate, 0u) << what;
    EXPECT_EQ(tally.wrongExact, 0u) << what;
    for (const auto &example : tally.examples) {
        ADD_FAILURE() << example;
    }
}

TEST(CorrectlyRounded, RandomArgumentsOverTheKernelsRanges) {
    for (const KernelRange &range : KernelRanges()) {
        const FunctionUnderTest &f = wftest::Under(range.function);
        const auto start = std::chrono::steady_clock::now();
        const Tally tally =
            CheckAll(f, WINDOWFUNCS_RANDOM_ARGUMENTS, [&](std::uint64_t, std::mt19937_64 &random) {
                return std::uniform_real_distribution<double>(range.low, range.high)(random);
            });
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char what[64];
        std::snprintf(what, sizeof what, "random on [%g, %g] (%.1f s)", range.low, range.high,
                      seconds);
        ExpectAllCorrect(what, f, tally);
    }
}

// Every argument the kernels pass on a grid of 1/1024, for every parameter
// the catalogue offers.
TEST(CorrectlyRounded, ArgumentsOfTheKernelsOnTheirGrids) {
    const auto [sins, coss, exps] = wftest::ArgumentsOfTheKernels(1024);
    ExpectAllCorrect("kernel grids", wftest::Under(Function::kSin),
                     CheckList(wftest::Under(Function::kSin), sins));
    ExpectAllCorrect("kernel grids", wftest::Under(Function::kCos),
                     CheckList(wftest::Under(Function::kCos), coss));
    ExpectAllCorrect("kernel grids", wftest::Under(Function::kExp),
                     CheckList(wftest::Under(Function::kExp), exps));
}

// The doubles nearest m pi/2 and their neighbours: where sin or cos is
// nearly 0, the reduction must keep r's relative accuracy. Every m below
// 32767 pi, where the kernels take their arguments, then a sample up to the
// end of the fast path (2^20).
TEST(CorrectlyRounded, NextToMultiplesOfHalfPi) {
    std::vector<double> xs;
    const auto multiple = [](long m) {
        // m pi/2 to within an ulp, from pi/2 as a sum of two doubles.
        const double a = static_cast<double>(m);
        const auto product = windowfuncs::math::TwoProduct(a, 0x1.921fb54442d18p0);
        return product.hi + (product.lo + a * 0x1.1a62633145c07p-54);
    };
    const auto addAround = [&](double x) {
        double v = std::nextafter(x, 0.0);
        for (int i = 0; i < 3; ++i, v = std::nextafter(v, INFINITY)) {
            xs.push_back(v);
        }
    };
    for (long m = 1; m <= 2 * 32767; ++m) {
        addAround(multiple(m));
    }
    for (long m = 2 * 32767; m < 667544; m += 37) {
        addAround(multiple(m));
    }
    ExpectAllCorrect("next to multiples of pi/2", wftest::Under(Function::kSin),
                     CheckList(wftest::Under(Function::kSin), xs));
    ExpectAllCorrect("next to multiples of pi/2", wftest::Under(Function::kCos),
                     CheckList(wftest::Under(Function::kCos), xs));
}

// Outside the kernels' ranges the functions are correctly rounded too: sin
// and cos of any double (random bit patterns, and magnitudes spread evenly
// over the exponents), exp from underflow to overflow, subnormal results
// included, and near 0.
TEST(CorrectlyRounded, WholeDomain) {
    constexpr std::uint64_t kCount = 200000;
    for (const Function id : {Function::kSin, Function::kCos}) {
        const FunctionUnderTest &f = wftest::Under(id);
        ExpectAllCorrect("random bit patterns", f,
                         CheckAll(f, kCount, [](std::uint64_t, std::mt19937_64 &random) {
                             double x;
                             do {
                                 x = wftest::FromBits(random());
                             } while (!std::isfinite(x));
                             return x;
                         }));
        ExpectAllCorrect("magnitudes 2^-30 to 2^1024", f,
                         CheckAll(f, kCount, [](std::uint64_t i, std::mt19937_64 &random) {
                             const double e =
                                 std::uniform_real_distribution<double>(-30.0, 1024.0)(random);
                             const double x = std::min(std::exp2(e), 0x1.fffffffffffffp1023);
                             return i % 2 == 0 ? x : -x;
                         }));
    }
    const FunctionUnderTest &exp = wftest::Under(Function::kExp);
    struct Span {
        const char *what;
        double low;
        double high;
    };
    for (const Span span :
         {Span{"from underflow to overflow", -750.0, 712.0},
          Span{"subnormal results", -746.0, -707.0}, Span{"near overflow", 707.0, 709.8}}) {
        ExpectAllCorrect(
            span.what, exp, CheckAll(exp, kCount, [&](std::uint64_t, std::mt19937_64 &random) {
                return std::uniform_real_distribution<double>(span.low, span.high)(random);
            }));
    }
    ExpectAllCorrect("magnitudes 2^-80 to 1", exp,
                     CheckAll(exp, kCount, [](std::uint64_t i, std::mt19937_64 &random) {
                         const double x =
                             std::exp2(std::uniform_real_distribution<double>(-80.0, 0.0)(random));
                         return i % 2 == 0 ? x : -x;
                     }));
}

// The committed cases: their expected results are MPFR's, and both paths
// give them (known_cases_test checks the second on every target).
TEST(CorrectlyRounded, KnownCasesAgreeWithMpfr) {
    for (const FunctionUnderTest &f : kFunctions) {
        std::vector<double> xs;
        for (const auto &c : wftest::kHardCases) {
            if (c.function == f.id) {
                const double x = wftest::FromBits(c.x);
                EXPECT_EQ(Bits(wftest::CorrectlyRounded(f.id, x)), c.expected)
                    << f.name << "(" << x << ") in hard_cases.inc";
                xs.push_back(x);
            }
        }
        ExpectAllCorrect("hard cases", f, CheckList(f, xs, true));
    }
}

// The exact fallback alone against MPFR, on fewer arguments than the other
// paths (it takes microseconds): random ones over the kernels' ranges, any
// double for sin and cos, and exp from underflow to overflow.
TEST(ExactFallback, AgreesWithMpfr) {
    constexpr std::uint64_t kCount = WINDOWFUNCS_RANDOM_ARGUMENTS / 50;
    for (const KernelRange &range : KernelRanges()) {
        const FunctionUnderTest &f = wftest::Under(range.function);
        ExpectAllCorrect("exact fallback, kernels' range", f,
                         CheckAll(
                             f, kCount,
                             [&](std::uint64_t, std::mt19937_64 &random) {
                                 return std::uniform_real_distribution<double>(range.low,
                                                                               range.high)(random);
                             },
                             true));
    }
    for (const Function id : {Function::kSin, Function::kCos}) {
        const FunctionUnderTest &f = wftest::Under(id);
        ExpectAllCorrect("exact fallback, random bit patterns", f,
                         CheckAll(
                             f, kCount,
                             [](std::uint64_t, std::mt19937_64 &random) {
                                 double x;
                                 do {
                                     x = wftest::FromBits(random());
                                 } while (!std::isfinite(x));
                                 return x;
                             },
                             true));
    }
    const FunctionUnderTest &exp = wftest::Under(Function::kExp);
    ExpectAllCorrect("exact fallback, underflow to overflow", exp,
                     CheckAll(
                         exp, kCount,
                         [](std::uint64_t, std::mt19937_64 &random) {
                             return std::uniform_real_distribution<double>(-750.0, 712.0)(random);
                         },
                         true));
}

// The invariants the two paths rest on, measured: the fast path's error
// stays within the bound its rounding test uses, and the accurate path's
// relative error below 2^-125. Each prints the worst case it saw.
std::vector<double> ErrorProbe(const KernelRange &range) {
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> uniform(range.low, range.high);
    std::vector<double> xs;
    for (int i = 0; i < 100000; ++i) {
        xs.push_back(uniform(random));
    }
    for (const auto &c : wftest::kHardCases) {
        if (c.function == range.function) {
            xs.push_back(wftest::FromBits(c.x));
        }
    }
    return xs;
}

// The largest of measure(x) over the probe, and where; measure gives a
// negative number for an argument it skips.
struct Worst {
    double value = 0.0;
    double at = 0.0;
};

Worst WorstOver(const KernelRange &range, const std::function<double(double)> &measure) {
    Worst worst;
    for (const double x : ErrorProbe(range)) {
        const double value = measure(x);
        if (value > worst.value) {
            worst = {value, x};
        }
    }
    return worst;
}

TEST(FastPath, ErrorStaysWithinTheRoundingTestsBound) {
    for (const KernelRange &range : KernelRanges()) {
        const FunctionUnderTest &f = wftest::Under(range.function);
        const Worst worst = WorstOver(range, [&](double x) {
            const auto fast = f.fastApproximation(x);
            if (!fast.taken) {
                return -1.0;
            }
            const double hi = fast.value.hi;
            const double lo = fast.value.lo;
            return wftest::ErrorOf(f.id, x, {hi, lo, 0.0}, 0).absolute / fast.bound;
        });
        std::printf("fast path %s: largest error %.3f of the bound, at %a\n", f.name, worst.value,
                    worst.at);
        EXPECT_LT(worst.value, 1.0) << f.name << " at " << worst.at;
    }
}

TEST(AccuratePath, RelativeErrorBelow2ToMinus125) {
    for (const KernelRange &range : KernelRanges()) {
        const FunctionUnderTest &f = wftest::Under(range.function);
        const Worst worst = WorstOver(range, [&](double x) {
            if (range.function != Function::kExp && std::fabs(x) < 0x1p-27) {
                return -1.0; // sin x = x and cos x = 1 there, no path taken
            }
            const auto accurate = f.accurateApproximation(x);
            return wftest::ErrorOf(f.id, x, accurate.value, accurate.exponent).relative;
        });
        std::printf("accurate path %s: largest relative error 2^%.1f, at %a\n", f.name,
                    std::log2(worst.value), worst.at);
        EXPECT_LT(worst.value, 0x1p-125) << f.name << " at " << worst.at;
    }
}

} // namespace
