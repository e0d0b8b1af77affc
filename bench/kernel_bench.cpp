// Nanoseconds per evaluate through each record's function pointer, beside
// its floor on the same distances: the bare libm calls the kernel must make
// (arguments worked out beforehand), or for a polynomial kernel a plain
// out-of-line copy of it called through a function pointer. Kernel and floor
// are timed in alternation inside one benchmark, a few microseconds each, so
// that load from other processes falls on both alike; the table at the end
// gives each kernel's ratio to its floor (median over repetitions). The
// target is 1.2.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "polynomial_floors.h"
#include "support/plugin_under_test.h"

namespace {

constexpr std::size_t kDistances = 1024;
constexpr double kPi = std::numbers::pi;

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
        : row(wftest::Record(name)), state(row, static_cast<std::int16_t>(row.paramDefault)),
          radius(state.radius()), xs(Distances(radius)) {}

    const WindowFuncPluginInfo &row;
    const wftest::Kernel state;
    int radius;
    std::vector<double> xs;
};

// Nanoseconds taken to sum term(i) over the distances' indices.
template <typename Term>
double TimedSum(const Term &term) {
    const auto start = std::chrono::steady_clock::now();
    double sum = 0.0;
    for (std::size_t i = 0; i < kDistances; ++i) {
        sum += term(i);
    }
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
        .count();
}

// Times subject and floor in turn, swapping which goes first each
// iteration, and reports both per evaluation and their ratio.
template <typename Subject, typename Floor>
void Compare(benchmark::State &state, const Subject &subject, const Floor &floor) {
    double subjectNs = 0.0;
    double floorNs = 0.0;
    bool subjectFirst = true;
    for (auto _ : state) {
        if (subjectFirst) {
            subjectNs += TimedSum(subject);
            floorNs += TimedSum(floor);
        } else {
            floorNs += TimedSum(floor);
            subjectNs += TimedSum(subject);
        }
        subjectFirst = !subjectFirst;
    }
    const double evaluations = static_cast<double>(state.iterations()) * kDistances;
    state.counters["evaluate_ns"] = subjectNs / evaluations;
    state.counters["floor_ns"] = floorNs / evaluations;
    state.counters["ratio"] = subjectNs / floorNs;
}

auto ThroughRecord(const DefaultKernel &kernel) {
    return [evaluate = kernel.row.evaluate, &kernel](std::size_t i) {
        return evaluate(kernel.xs[i], kernel.state.get());
    };
}

void Lanczos(benchmark::State &state) {
    const DefaultKernel kernel("Lanczos");
    const double n = kernel.radius;
    std::vector<double> u;
    std::vector<double> v;
    for (double x : kernel.xs) {
        u.push_back(kPi * std::fabs(x));
        v.push_back(kPi * std::fabs(x) / n);
    }
    Compare(state, ThroughRecord(kernel),
            [&](std::size_t i) { return std::sin(u[i]) * std::sin(v[i]); });
}

void BlackmanSinc(benchmark::State &state) {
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
    Compare(state, ThroughRecord(kernel),
            [&](std::size_t i) { return std::sin(t[i]) + std::cos(w1[i]) + std::cos(w2[i]); });
}

struct GaussianTerms {
    explicit GaussianTerms(const DefaultKernel &kernel)
        : r(kernel.radius), k(r * r / (kernel.row.paramDefault * kernel.row.paramDefault * 0.02)),
          edgeValue(std::exp(-4.0 * k)) {
        for (double x : kernel.xs) {
            const double q = 2.0 * std::fabs(x) / r;
            exponents.push_back(-(q * q * k));
        }
    }
    double r;
    double k;
    double edgeValue;
    std::vector<double> exponents;
};

void Gaussian(benchmark::State &state) {
    const DefaultKernel kernel("Gaussian");
    const GaussianTerms g(kernel);
    Compare(state, ThroughRecord(kernel), [&](std::size_t i) { return std::exp(g.exponents[i]); });
}

// Not a row of the table: the Gaussian's formula written out here and
// inlined into the loop, with no call through a pointer, against the same
// floor. It shows where the kernel's time beyond its bare exp goes.
void GaussianInline(benchmark::State &state) {
    const DefaultKernel kernel("Gaussian");
    const GaussianTerms g(kernel);
    const auto formula = [&](std::size_t i) {
        const double a = std::fabs(kernel.xs[i]);
        if (!(a < g.r)) {
            return 0.0;
        }
        const double q = 2.0 * a / g.r;
        return std::exp(-(q * q * g.k)) - g.edgeValue;
    };
    Compare(state, formula, [&](std::size_t i) { return std::exp(g.exponents[i]); });
}

void Polynomial(benchmark::State &state, const char *name,
                floors::Polynomial const volatile &copy) {
    const DefaultKernel kernel(name);
    // The Bicubic copy reads the pair its default state holds: b = 0, c = 1/2.
    const floors::Cubic cubic{0.0, 0.5};
    const floors::Polynomial polynomial = copy;
    Compare(state, ThroughRecord(kernel),
            [&](std::size_t i) { return polynomial(kernel.xs[i], &cubic); });
}

void RegisterAll() {
    benchmark::RegisterBenchmark("Lanczos", Lanczos);
    benchmark::RegisterBenchmark("Bilinear", Polynomial, "Bilinear", std::ref(floors::kBilinear));
    benchmark::RegisterBenchmark("Bicubic", Polynomial, "Bicubic", std::ref(floors::kBicubic));
    benchmark::RegisterBenchmark("BlackmanSinc", BlackmanSinc);
    benchmark::RegisterBenchmark("Gaussian", Gaussian);
    benchmark::RegisterBenchmark("Spline16", Polynomial, "Spline16", std::ref(floors::kSpline16));
    benchmark::RegisterBenchmark("Spline36", Polynomial, "Spline36", std::ref(floors::kSpline36));
    benchmark::RegisterBenchmark("Gaussian, formula inlined", GaussianInline);
}

// The console output as usual, plus the counters of every repetition, kept
// for the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                Samples &samples = SamplesOf(run.run_name.function_name);
                samples.evaluateNs.push_back(run.counters.at("evaluate_ns"));
                samples.floorNs.push_back(run.counters.at("floor_ns"));
                samples.ratio.push_back(run.counters.at("ratio"));
            }
        }
    }

    void PrintRatios() const {
        std::printf("\n%-26s %12s %12s %8s\n", "kernel", "evaluate ns", "floor ns", "ratio");
        for (const auto &[name, samples] : samples_) {
            std::printf("%-26s %12.2f %12.2f %8.2f\n", name.c_str(), Median(samples.evaluateNs),
                        Median(samples.floorNs), Median(samples.ratio));
        }
    }

private:
    struct Samples {
        std::vector<double> evaluateNs;
        std::vector<double> floorNs;
        std::vector<double> ratio;
    };

    // In the order the benchmarks ran.
    Samples &SamplesOf(const std::string &name) {
        const auto found = std::find_if(samples_.begin(), samples_.end(),
                                        [&](const auto &entry) { return entry.first == name; });
        return found != samples_.end() ? found->second
                                       : samples_.emplace_back(name, Samples{}).second;
    }

    static double Median(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t middle = values.size() / 2;
        return values.size() % 2 == 1 ? values[middle]
                                      : (values[middle - 1] + values[middle]) / 2.0;
    }

    std::vector<std::pair<std::string, Samples>> samples_;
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
