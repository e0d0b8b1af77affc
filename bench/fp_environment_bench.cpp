// What the floating-point environment guard costs: nanoseconds per evaluate
// through each record at its default parameter, beside the same plug-in built
// without the guard (windowfuncs_unguarded), on the same 1024 distances. The
// two are timed in alternation inside one benchmark, so that other load falls
// on both alike; "ratio" is guarded over unguarded. Three host states:
// - FlagsRaised: the default control with the inexact and other flags already
//   raised, as in any thread that has done arithmetic: the guard only reads
//   MXCSR twice;
// - FlagsClear: the default control with no flag raised: every call raises
//   inexact, so the guard also writes the host's MXCSR back each time;
// - FlushToZero: FTZ and DAZ set (flags raised): the guard writes MXCSR on
//   entry and again on exit.
// Between setting a state and the end of a timed batch nothing but the calls
// and integer work runs, so the state is the one named.
#include <benchmark/benchmark.h>

#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "loader.h"
#include "owned_state.h"

namespace {

constexpr std::size_t kDistances = 1024;

const wfhost::PluginLibrary &Guarded() {
    static const wfhost::PluginLibrary library(WINDOWFUNCS_PLUGIN_PATH);
    return library;
}

const wfhost::PluginLibrary &Unguarded() {
    static const wfhost::PluginLibrary library(WINDOWFUNCS_UNGUARDED_PLUGIN_PATH);
    return library;
}

struct HostState {
    const char *name;
    std::uint32_t mxcsr;
};

constexpr HostState kHostStates[] = {
    {"FlagsRaised", 0x1F80 | 0x3F},
    {"FlagsClear", 0x1F80},
    {"FlushToZero", 0x9FC0 | 0x3F},
};

void SetMxcsr(std::uint32_t value) {
    asm volatile("ldmxcsr %0" : : "m"(value) : "memory");
}

// One row's state at its default parameter in one of the two plug-ins, with
// distances spread over the support, alternating in sign.
struct Subject {
    Subject(const wfhost::PluginLibrary &library, const std::string &name)
        : record(*library.catalogue().named(name)),
          kernel(record, static_cast<std::int16_t>(record.paramDefault)) {
        for (std::size_t i = 0; i < kDistances; ++i) {
            const double a = (static_cast<double>(i) + 0.5) / kDistances * kernel.radius();
            xs.push_back(i % 2 == 0 ? a : -a);
        }
    }

    // Nanoseconds for one pass over the distances, started in `host`.
    std::int64_t timePass(const HostState &host) const {
        const WindowFuncEvaluate evaluate = record.evaluate;
        const KernelState *state = kernel.get();
        std::uint64_t bits = 0;
        SetMxcsr(host.mxcsr);
        const auto start = std::chrono::steady_clock::now();
        for (const double x : xs) {
            bits ^= std::bit_cast<std::uint64_t>(evaluate(x, state));
        }
        const auto stop = std::chrono::steady_clock::now();
        SetMxcsr(0x1F80);
        benchmark::DoNotOptimize(bits);
        return std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count();
    }

    const WindowFuncPluginInfo &record;
    const wfhost::OwnedState kernel;
    std::vector<double> xs;
};

void Compare(benchmark::State &state, const std::string &row, const HostState &host) {
    const Subject guarded(Guarded(), row);
    const Subject unguarded(Unguarded(), row);
    std::int64_t guardedNs = 0;
    std::int64_t unguardedNs = 0;
    bool guardedFirst = true;
    for (auto _ : state) {
        if (guardedFirst) {
            guardedNs += guarded.timePass(host);
            unguardedNs += unguarded.timePass(host);
        } else {
            unguardedNs += unguarded.timePass(host);
            guardedNs += guarded.timePass(host);
        }
        guardedFirst = !guardedFirst;
    }
    const double evaluations = static_cast<double>(state.iterations()) * kDistances;
    state.counters["guarded_ns"] = static_cast<double>(guardedNs) / evaluations;
    state.counters["unguarded_ns"] = static_cast<double>(unguardedNs) / evaluations;
    state.counters["ratio"] = static_cast<double>(guardedNs) / static_cast<double>(unguardedNs);
}

void RegisterAll() {
    for (const WindowFuncPluginInfo *record : Guarded().catalogue()) {
        if (Unguarded().catalogue().named(record->name) == nullptr) {
            std::fprintf(stderr, "the unguarded plug-in has no row named %s\n", record->name);
            std::exit(1);
        }
        for (const HostState &host : kHostStates) {
            const std::string row = record->name;
            benchmark::RegisterBenchmark(
                (row + "/" + host.name).c_str(),
                [row, &host](benchmark::State &state) { Compare(state, row, host); });
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
