// Nanoseconds per evaluate through each record's function pointer, each
// beside its floor measured in the same run on the same distances: the bare
// libm calls the kernel must make (arguments worked out beforehand), or for
// a polynomial kernel a plain out-of-line copy of it called through a
// function pointer. After the runs a table gives each kernel's ratio to its
// floor; the target is 1.2.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "polynomial_floors.h"
#include "support/plugin_under_test.h"

namespace {

constexpr std::size_t kDistances = 1024;
constexpr double kPi = 3.141592653589793;

const WindowFuncPluginInfo &Row(const std::string &name) {
    for (const WindowFuncPluginInfo *row : wftest::Plugin().catalogue()) {
        if (name == row->name) {
            return *row;
        }
    }
    std::fprintf(stderr, "the plug-in has no row named %s\n", name.c_str());
    std::exit(1);
}

// Distances spread over the support, alternating in sign, none of them on a
// piece boundary or below the sinc's threshold.
std::vector<double> Distances(int radius) {
    std::vector<double> xs;
    for (std::size_t i = 0; i < kDistances; ++i) {
        const double a = (static_cast<double>(i) + 0.5) / kDistances * radius;
        xs.push_back(i % 2 == 0 ? a : -a);
    }
    return xs;
}

// A state at the row's default parameter, released at the end.
struct DefaultKernel {
    explicit DefaultKernel(const std::string &name)
        : row(Row(name)), state(row.create(static_cast<std::int16_t>(row.paramDefault))),
          radius(row.getRadius(state)), xs(Distances(radius)) {}
    ~DefaultKernel() { row.destroy(state); }
    DefaultKernel(const DefaultKernel &) = delete;
    DefaultKernel &operator=(const DefaultKernel &) = delete;

    const WindowFuncPluginInfo &row;
    KernelState *state;
    int radius;
    std::vector<double> xs;
};

// Times the sum of term(i) over the distances' indices.
template <typename Term>
void TimeSum(benchmark::State &state, Term term) {
    for (auto _ : state) {
        double sum = 0.0;
        for (std::size_t i = 0; i < kDistances; ++i) {
            sum += term(i);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() *
                            static_cast<benchmark::IterationCount>(kDistances));
}

void Evaluate(benchmark::State &state, const std::string &name) {
    const DefaultKernel kernel(name);
    const WindowFuncEvaluate evaluate = kernel.row.evaluate;
    TimeSum(state, [&](std::size_t i) { return evaluate(kernel.xs[i], kernel.state); });
}

void LanczosFloor(benchmark::State &state) {
    const DefaultKernel kernel("Lanczos");
    const double n = kernel.radius;
    std::vector<double> u;
    std::vector<double> v;
    for (double x : kernel.xs) {
        u.push_back(kPi * std::fabs(x));
        v.push_back(kPi * std::fabs(x) / n);
    }
    TimeSum(state, [&](std::size_t i) { return std::sin(u[i]) * std::sin(v[i]); });
}

void BlackmanSincFloor(benchmark::State &state) {
    const DefaultKernel kernel("BlackmanSinc");
    const double n = kernel.radius;
    std::vector<double> t;
    std::vector<double> w1;
    std::vector<double> w2;
    for (double x : kernel.xs) {
        t.push_back(kPi * std::fabs(x));
        w1.push_back(t.back() / n);
        w2.push_back(2.0 * t.back() / n);
    }
    TimeSum(state,
            [&](std::size_t i) { return std::sin(t[i]) + std::cos(w1[i]) + std::cos(w2[i]); });
}

void GaussianFloor(benchmark::State &state) {
    const DefaultKernel kernel("Gaussian");
    const double r = kernel.radius;
    const double p = kernel.row.paramDefault;
    const double k = r * r / (p * p * 0.02);
    std::vector<double> exponents;
    for (double x : kernel.xs) {
        const double q = 2.0 * std::fabs(x) / r;
        exponents.push_back(-(q * q * k));
    }
    TimeSum(state, [&](std::size_t i) { return std::exp(exponents[i]); });
}

void PolynomialFloor(benchmark::State &state, const std::string &name,
                     floors::Polynomial const volatile &copy) {
    const DefaultKernel kernel(name);
    // The Bicubic copy reads the pair its default state holds: b = 0, c = 1/2.
    const floors::Cubic cubic{0.0, 0.5};
    const floors::Polynomial polynomial = copy;
    TimeSum(state, [&](std::size_t i) { return polynomial(kernel.xs[i], &cubic); });
}

// Kernel rows in catalogue order, each followed by its floor.
void RegisterAll() {
    auto evaluate = [](const char *name) {
        benchmark::RegisterBenchmark((std::string("Evaluate/") + name).c_str(), Evaluate, name);
    };
    evaluate("Lanczos");
    benchmark::RegisterBenchmark("Floor/Lanczos", LanczosFloor);
    evaluate("Bilinear");
    benchmark::RegisterBenchmark("Floor/Bilinear", PolynomialFloor, "Bilinear",
                                 std::ref(floors::kBilinear));
    evaluate("Bicubic");
    benchmark::RegisterBenchmark("Floor/Bicubic", PolynomialFloor, "Bicubic",
                                 std::ref(floors::kBicubic));
    evaluate("BlackmanSinc");
    benchmark::RegisterBenchmark("Floor/BlackmanSinc", BlackmanSincFloor);
    evaluate("Gaussian");
    benchmark::RegisterBenchmark("Floor/Gaussian", GaussianFloor);
    evaluate("Spline16");
    benchmark::RegisterBenchmark("Floor/Spline16", PolynomialFloor, "Spline16",
                                 std::ref(floors::kSpline16));
    evaluate("Spline36");
    benchmark::RegisterBenchmark("Floor/Spline36", PolynomialFloor, "Spline36",
                                 std::ref(floors::kSpline36));
}

// The console output as usual, plus the fastest repetition of every run
// kept for the table of ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            const double ns = run.GetAdjustedCPUTime() / static_cast<double>(kDistances);
            const std::string name = run.run_name.function_name;
            auto [at, inserted] = fastest_.emplace(name, ns);
            if (!inserted && ns < at->second) {
                at->second = ns;
            }
        }
    }

    void PrintRatios() const {
        std::printf("\n%-14s %12s %12s %8s\n", "kernel", "evaluate ns", "floor ns", "ratio");
        for (const WindowFuncPluginInfo *row : wftest::Plugin().catalogue()) {
            const auto kernel = fastest_.find(std::string("Evaluate/") + row->name);
            const auto floor = fastest_.find(std::string("Floor/") + row->name);
            if (kernel == fastest_.end() || floor == fastest_.end()) {
                continue;
            }
            std::printf("%-14s %12.2f %12.2f %8.2f\n", row->name, kernel->second, floor->second,
                        kernel->second / floor->second);
        }
    }

private:
    std::map<std::string, double> fastest_;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RegisterAll();
    RatioReporter reporter(isatty(STDOUT_FILENO) != 0 ? benchmark::ConsoleReporter::OO_Defaults
                                                      : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
