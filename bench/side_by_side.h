// Two ways of computing the same values, timed in alternation inside one
// benchmark, a few microseconds each and the order swapped every iteration,
// so that load from other processes falls on both alike. Each benchmark
// reports the subject's and the reference's nanoseconds per value and their
// ratio; at the end the program prints the medians over the repetitions.
#ifndef WINDOWFUNCS_BENCH_SIDE_BY_SIDE_H
#define WINDOWFUNCS_BENCH_SIDE_BY_SIDE_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace bench {

// Nanoseconds taken to sum term(i) for i in [0, count).
template <typename Term>
double TimedSum(std::size_t count, const Term &term) {
    const auto start = std::chrono::steady_clock::now();
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += term(i);
    }
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
        .count();
}

// The same for two passes that time themselves: each returns the
// nanoseconds it took over `values` values, for benchmarks that must set up
// each pass (a floating-point state, say) outside the timed part.
template <typename SubjectPass, typename ReferencePass>
void ComparePasses(benchmark::State &state, std::size_t values, const SubjectPass &subject,
                   const ReferencePass &reference) {
    double subjectNs = 0.0;
    double referenceNs = 0.0;
    bool subjectFirst = true;
    for (auto _ : state) {
        if (subjectFirst) {
            subjectNs += subject();
            referenceNs += reference();
        } else {
            referenceNs += reference();
            subjectNs += subject();
        }
        subjectFirst = !subjectFirst;
    }
    const double total = static_cast<double>(state.iterations()) * static_cast<double>(values);
    state.counters["subject_ns"] = subjectNs / total;
    state.counters["reference_ns"] = referenceNs / total;
    state.counters["ratio"] = subjectNs / referenceNs;
}

template <typename Subject, typename Reference>
void Compare(benchmark::State &state, std::size_t count, const Subject &subject,
             const Reference &reference) {
    ComparePasses(
        state, count, [&] { return TimedSum(count, subject); },
        [&] { return TimedSum(count, reference); });
}

// The console output as usual, plus the counters of every repetition, kept
// for the table of medians.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter(const char *subject, const char *reference)
        : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_Tabular), subject_(subject),
          reference_(reference) {}

    // Each repetition arrives here, followed by the aggregates; with
    // --benchmark_report_aggregates_only only the aggregates do, and the
    // median aggregate then stands for the repetitions.
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) {
                continue;
            }
            Samples &samples = SamplesOf(run.run_name.function_name);
            const bool median = run.run_type == Run::RT_Aggregate &&
                                run.aggregate_name == "median" && samples.ratio.empty();
            if (run.run_type == Run::RT_Iteration || median) {
                samples.subjectNs.push_back(run.counters.at("subject_ns"));
                samples.referenceNs.push_back(run.counters.at("reference_ns"));
                samples.ratio.push_back(run.counters.at("ratio"));
            }
        }
    }

    void PrintMedians() const {
        std::printf("\n%-34s %14s %14s %8s\n", "median of the repetitions", subject_, reference_,
                    "ratio");
        for (const auto &[name, samples] : samples_) {
            if (samples.ratio.empty()) {
                continue;
            }
            std::printf("%-34s %14.2f %14.2f %8.2f\n", name.c_str(), Median(samples.subjectNs),
                        Median(samples.referenceNs), Median(samples.ratio));
        }
    }

private:
    struct Samples {
        std::vector<double> subjectNs;
        std::vector<double> referenceNs;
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

    const char *subject_;
    const char *reference_;
    std::vector<std::pair<std::string, Samples>> samples_;
};

// Registers the benchmarks, runs them and prints the table of medians.
inline int Run(int argc, char **argv, void (*registerAll)(), const char *subject,
               const char *reference) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    registerAll();
    RatioReporter reporter(subject, reference);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintMedians();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench

#endif
