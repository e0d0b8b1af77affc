// Collects hard-to-round arguments of sin, cos and exp for the committed
// table hard_cases.inc, with their correctly rounded results from MPFR:
//
// - arguments built next to a rounding boundary from the functions' Taylor
//   series: exp(x) with x an odd multiple of 2^-53 or 2^-54 lies just beyond
//   the midpoint 1 + x; cos(x) with x^2/2 an odd multiple of 2^-54, and sin(x)
//   with x^3/6 an odd multiple of half an ulp of x, likewise; and the edges
//   of the ranges (overflow, underflow, the ends of the fast paths);
// - the arguments where the fast path's rounding test fails, over a long run
//   of random arguments in the kernels' ranges and over fine grids of the
//   kernels' own arguments, the hardest of them (the exact value nearest a
//   midpoint between two doubles) kept.
//
//   find_hard_cases [random arguments per range] [threads] > hard_cases.inc
//
// (five ranges; the committed table joins two runs of 10^10 per range, one
// before and one after the fast paths were last changed.)
//
// The table is data, not derived from the code: it does not go stale when
// the functions change, and the tests check every expected result against
// MPFR again. A search takes hours, so scripts/regenerate does not repeat
// it; it runs
//
//   find_hard_cases --canonical hard_cases.inc > hard_cases.inc.new
//
// which takes seconds: every case of the table, with the built cases and
// edges as this program derives them now added, each result and hardness
// worked out again with MPFR, in the order a search writes them (by
// function; edges, built, found; hardest first; then by argument), each
// argument once. The table's leading comment is kept as it is, and any
// further comment lines are dropped, so that the output of a new search
// joins the table by
//
//   cat hard_cases.inc new.inc > joined; find_hard_cases --canonical joined
#include <mpfr.h>

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "functions.h"
#include "mpfr_oracle.h"
#include "support/kernel_arguments.h"

namespace {

using wftest::Bits;
using wftest::Function;

constexpr double kPi = std::numbers::pi;
constexpr int kKeepHardestPerFunction = 400;

enum class Origin { kFound, kBuilt, kEdge };

struct Candidate {
    Function function;
    double x;
    double hardness; // -log2 of the exact value's relative distance to a midpoint
    Origin origin;
};

// Built arguments are kept when they are at least this hard (their
// neighbours mostly are not); edges always.
constexpr double kBuiltHardness = 60.0;

// -log2(|f(x) - m| / |f(x)|) for m the midpoint nearest f(x).
double Hardness(Function f, double x) {
    const double rounded = wftest::CorrectlyRounded(f, x);
    // Midpoints next to the largest double, and exact values below the
    // smallest, lie outside binary64's exponent range.
    const wftest::WidestExponentRange wide;
    mpfr_t exact, midpoint, distance;
    mpfr_inits2(400, exact, midpoint, distance, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_d(midpoint, x, MPFR_RNDN);
    wftest::Evaluate(f, exact, midpoint);
    double best = HUGE_VAL;
    for (const double neighbour :
         {std::nextafter(rounded, INFINITY), std::nextafter(rounded, -INFINITY)}) {
        mpfr_set_d(midpoint, rounded, MPFR_RNDN);
        mpfr_add_d(midpoint, midpoint, neighbour, MPFR_RNDN);
        mpfr_div_2ui(midpoint, midpoint, 1, MPFR_RNDN);
        mpfr_sub(distance, exact, midpoint, MPFR_RNDN);
        mpfr_div(distance, distance, exact, MPFR_RNDN);
        best = std::min(best, std::fabs(mpfr_get_d(distance, MPFR_RNDN)));
    }
    mpfr_clears(exact, midpoint, distance, static_cast<mpfr_ptr>(nullptr));
    return -std::log2(best);
}

// Next to boundaries by construction (see the top of the file), and the
// edges, with two neighbours on each side.
std::vector<Candidate> Derived() {
    std::vector<double> exps, coss, sins;
    for (int m = 0; m < 64; ++m) {
        const double odd = 2 * m + 1;
        exps.push_back(odd * 0x1p-53);
        exps.push_back(-odd * 0x1p-54);
        coss.push_back(std::sqrt(odd * 0x1p-53));
    }
    for (int k = 27; k <= 64; ++k) {
        exps.push_back(std::ldexp(1.0, -k));
        exps.push_back(-std::ldexp(1.0, -k));
    }
    for (int e = -26; e <= -20; ++e) {
        // x = 2^e f with f^3 = 3 (2m + 1) 2^(-2e - 52), f in [1, 2).
        for (int m = 0; m < 64; ++m) {
            const double cube = 3.0 * (2 * m + 1) * std::ldexp(1.0, -2 * e - 52);
            if (cube >= 1.0 && cube < 8.0) {
                sins.push_back(std::ldexp(std::cbrt(cube), e));
            }
        }
    }
    // The doubles nearest the logarithms of the largest double, of the
    // smallest normal and subnormal, and of half the smallest subnormal; the
    // ends of the fast paths; multiples of pi at the kernels' integer
    // distances; huge arguments.
    std::vector<double> expEdges = {std::log(DBL_MAX),
                                    std::log(DBL_MIN),
                                    std::log(0x1p-1074),
                                    -1075 * std::log(2.0),
                                    660.0,
                                    -660.0};
    std::vector<double> sinCosEdges = {0x1p20, 1e22, 0x1p1023, DBL_MAX, 32767 * kPi, 0x1p-26};
    for (int m = 1; m <= wftest::LargestRadius(); ++m) {
        sinCosEdges.push_back(kPi * m);
        sinCosEdges.push_back(kPi * m / 2.0);
    }
    std::vector<Candidate> out;
    auto add = [&](Function f, const std::vector<double> &xs, Origin origin) {
        for (double x : xs) {
            double v = std::nextafter(std::nextafter(x, -INFINITY), -INFINITY);
            for (int i = 0; i < 5; ++i, v = std::nextafter(v, INFINITY)) {
                if (!std::isfinite(v)) {
                    continue;
                }
                const double hardness = Hardness(f, v);
                if (origin == Origin::kEdge || hardness >= kBuiltHardness) {
                    out.push_back({f, v, hardness, origin});
                }
            }
        }
    };
    add(Function::kExp, exps, Origin::kBuilt);
    add(Function::kCos, coss, Origin::kBuilt);
    add(Function::kSin, sins, Origin::kBuilt);
    add(Function::kExp, expEdges, Origin::kEdge);
    add(Function::kCos, sinCosEdges, Origin::kEdge);
    add(Function::kSin, sinCosEdges, Origin::kEdge);
    return out;
}

// The arguments the kernels compute on a grid of 1/2^16, for every parameter
// the catalogue offers.
std::vector<std::pair<Function, double>> KernelArguments() {
    const wftest::KernelArguments arguments = wftest::ArgumentsOfTheKernels(65536);
    std::vector<std::pair<Function, double>> out;
    for (const auto &[f, xs] :
         {std::pair{Function::kSin, &arguments.sin}, std::pair{Function::kCos, &arguments.cos},
          std::pair{Function::kExp, &arguments.exp}}) {
        for (const double x : *xs) {
            out.emplace_back(f, x);
        }
    }
    return out;
}

struct Range {
    Function function;
    double low;
    double high;
};

// The kernels' own ranges (over the parameters the catalogue offers), and
// wider ones: sin and cos to 32767 pi (a windowed sinc of the largest 16-bit
// radius), exp nearly to overflow.
std::vector<Range> Ranges() {
    const wftest::KernelArgumentRanges kernels = wftest::RangesOfTheKernels();
    return {
        {Function::kSin, 0.0, INT16_MAX * kPi}, {Function::kCos, kernels.cos.low, kernels.cos.high},
        {Function::kCos, 0.0, INT16_MAX * kPi}, {Function::kExp, kernels.exp.low, kernels.exp.high},
        {Function::kExp, -707.0, 707.0},
    };
}

bool Undecided(Function f, double x) {
    const auto fast = wftest::Under(f).fastApproximation(x);
    return fast.taken && !fast.decided;
}

// The order of the table: by function; edges, then built, then found;
// hardest first; then by argument.
bool TableOrder(const Candidate &a, const Candidate &b) {
    if (a.function != b.function) {
        return a.function < b.function;
    }
    if (a.origin != b.origin) {
        return a.origin > b.origin;
    }
    if (a.hardness != b.hardness) {
        return a.hardness > b.hardness;
    }
    return Bits(a.x) < Bits(b.x);
}

void PrintCases(const std::vector<Candidate> &cases) {
    for (const Candidate &c : cases) {
        const double result = wftest::CorrectlyRounded(c.function, c.x);
        const char *name = c.function == Function::kSin   ? "Sin"
                           : c.function == Function::kCos ? "Cos"
                                                          : "Exp";
        std::printf("{Function::k%s, 0x%016" PRIx64 ", 0x%016" PRIx64 "},", name, Bits(c.x),
                    Bits(result));
        if (c.origin == Origin::kEdge) {
            std::printf(" // edge\n");
        } else {
            std::printf(" // 2^-%.1f%s\n", c.hardness, c.origin == Origin::kBuilt ? ", built" : "");
        }
    }
}

// find_hard_cases --canonical FILE (see the top of the file).
int Canonical(const char *path) {
    std::FILE *file = std::fopen(path, "r");
    if (file == nullptr) {
        std::fprintf(stderr, "find_hard_cases: cannot read %s\n", path);
        return 1;
    }
    std::string header;
    std::vector<Candidate> cases = Derived();
    bool inHeader = true;
    char line[256];
    for (int number = 1; std::fgets(line, sizeof line, file) != nullptr; ++number) {
        char name[4] = {};
        std::uint64_t x = 0;
        std::uint64_t result = 0;
        int end = 0;
        const bool isCase =
            std::sscanf(line, "{Function::k%3[a-zA-Z], 0x%" SCNx64 ", 0x%" SCNx64 "}, // %n", name,
                        &x, &result, &end) == 3 &&
            end > 0;
        const std::string_view text = line;
        if (!isCase && (text.starts_with("//") || text == "\n")) {
            if (inHeader) {
                header += line; // comments further down are dropped
            }
            continue;
        }
        const std::string_view kind = name;
        if (!isCase || (kind != "Sin" && kind != "Cos" && kind != "Exp")) {
            std::fprintf(stderr, "%s:%d: not a case: %s", path, number, line);
            return 1;
        }
        inHeader = false;
        const Function f = kind == "Sin"   ? Function::kSin
                           : kind == "Cos" ? Function::kCos
                                           : Function::kExp;
        const std::string_view note = line + end;
        const Origin origin = note.starts_with("edge")                    ? Origin::kEdge
                              : note.find(", built") != std::string::npos ? Origin::kBuilt
                                                                          : Origin::kFound;
        const double argument = wftest::FromBits(x);
        cases.push_back({f, argument, Hardness(f, argument), origin});
    }
    std::fclose(file);
    // Each argument once, under its first origin in the table's order.
    std::sort(cases.begin(), cases.end(), [](const Candidate &a, const Candidate &b) {
        if (a.function != b.function || a.x != b.x) {
            return a.function != b.function ? a.function < b.function : Bits(a.x) < Bits(b.x);
        }
        return a.origin > b.origin;
    });
    cases.erase(std::unique(cases.begin(), cases.end(),
                            [](const Candidate &a, const Candidate &b) {
                                return a.function == b.function && a.x == b.x;
                            }),
                cases.end());
    std::sort(cases.begin(), cases.end(), TableOrder);
    std::fputs(header.c_str(), stdout);
    PrintCases(cases);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--canonical") {
        return Canonical(argv[2]);
    }
    const double perRange = argc > 1 ? std::atof(argv[1]) : 1e9;
    const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 4;

    std::vector<Candidate> candidates = Derived();
    std::mutex mutex;
    std::uint64_t scanned = 0;
    std::uint64_t undecided = 0;
    // The hardest found so far, pruned now and then so that a long run keeps
    // little.
    std::vector<Candidate> found[3];
    auto keep = [&](Function f, double x) {
        const double hardness = Hardness(f, x);
        const std::lock_guard<std::mutex> lock(mutex);
        auto &list = found[static_cast<int>(f)];
        list.push_back({f, x, hardness, Origin::kFound});
        if (list.size() > 100000) {
            std::sort(list.begin(), list.end(), [](const Candidate &a, const Candidate &b) {
                return a.hardness > b.hardness;
            });
            list.resize(10000);
        }
    };

    const auto grid = KernelArguments();
    for (const auto &[f, x] : grid) {
        if (Undecided(f, x)) {
            keep(f, x);
            ++undecided;
        }
    }
    scanned += grid.size();

    for (const Range &range : Ranges()) {
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                std::mt19937_64 random(0x5eed0000u + 131 * t + static_cast<unsigned>(range.high));
                std::uniform_real_distribution<double> uniform(range.low, range.high);
                const auto count = static_cast<std::uint64_t>(perRange / threads);
                std::uint64_t local = 0;
                for (std::uint64_t i = 0; i < count; ++i) {
                    const double x = uniform(random);
                    if (Undecided(range.function, x)) {
                        keep(range.function, x);
                        ++local;
                    }
                }
                const std::lock_guard<std::mutex> lock(mutex);
                scanned += count;
                undecided += local;
            });
        }
        for (auto &worker : workers) {
            worker.join();
        }
    }

    for (const auto &list : found) {
        candidates.insert(candidates.end(), list.begin(), list.end());
    }
    // Every built case and edge, and the hardest of the rest per function.
    std::vector<Candidate> chosen;
    for (const Function f : {Function::kSin, Function::kCos, Function::kExp}) {
        std::vector<Candidate> hardest;
        for (const Candidate &c : candidates) {
            if (c.function == f) {
                (c.origin == Origin::kFound ? hardest : chosen).push_back(c);
            }
        }
        std::sort(hardest.begin(), hardest.end(),
                  [](const Candidate &a, const Candidate &b) { return a.hardness > b.hardness; });
        hardest.erase(
            std::unique(hardest.begin(), hardest.end(),
                        [](const Candidate &a, const Candidate &b) { return a.x == b.x; }),
            hardest.end());
        if (hardest.size() > kKeepHardestPerFunction) {
            hardest.resize(kKeepHardestPerFunction);
        }
        chosen.insert(chosen.end(), hardest.begin(), hardest.end());
    }
    std::sort(chosen.begin(), chosen.end(), TableOrder);

    std::printf("// Hard-to-round arguments, found by find_hard_cases from %" PRIu64
                " arguments\n// (%" PRIu64 " of them undecided by the fast path). Each line:\n"
                "// function, argument, correctly rounded result (bits), and how near the\n"
                "// exact value lies to a midpoint between two doubles, relative to it.\n",
                scanned, undecided);
    PrintCases(chosen);
    return 0;
}
