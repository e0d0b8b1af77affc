// What the floating-point environment guard costs: nanoseconds per evaluate
// through each record at its default parameter, beside the same plug-in built
// without the guard (windowfuncs_unguarded), on the same 1024 distances. The
// two are timed in alternation inside one benchmark, so that other load falls
// on both alike; "ratio" is guarded over unguarded. Three host states:
// - FlagsRaised: the default control with the inexact and other flags already
//   raised, as in any thread that has done arithmetic: the guard reads MXCSR
//   at entry and writes the host's back at exit;
// - FlagsClear: the default control with no flag raised: the same two
//   accesses, the exit's write now also clearing the flags the call raised;
// - FlushToZero: FTZ and DAZ set (flags raised): the guard also writes the
//   default control at entry.
// Between setting a state and the end of a timed batch nothing but the calls
// and integer work runs, so the state is the one named.
#include <benchmark/benchmark.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <string>

#include "loader.h"
#include "row_subject.h"
#include "side_by_side.h"

namespace {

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

// Nanoseconds for one pass of `row` over its distances, started in `host`.
std::int64_t TimePass(const bench::RowSubject &row, const HostState &host) {
    const WindowFuncEvaluate evaluate = row.record.evaluate;
    const KernelState *state = row.kernel.get();
    std::uint64_t bits = 0;
    SetMxcsr(host.mxcsr);
    const auto start = std::chrono::steady_clock::now();
    for (const double x : row.xs) {
        bits ^= std::bit_cast<std::uint64_t>(evaluate(x, state));
    }
    const auto stop = std::chrono::steady_clock::now();
    SetMxcsr(0x1F80);
    benchmark::DoNotOptimize(bits);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count();
}

void Compare(benchmark::State &state, const std::string &name, const HostState &host) {
    const bench::RowSubject guarded(Guarded(), name);
    const bench::RowSubject unguarded(Unguarded(), name);
    bench::ComparePasses(
        state, bench::RowSubject::kDistances,
        [&] { return static_cast<double>(TimePass(guarded, host)); },
        [&] { return static_cast<double>(TimePass(unguarded, host)); });
}

void RegisterAll() {
    for (const WindowFuncPluginInfo *record : Guarded().catalogue()) {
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
    return bench::Run(argc, argv, RegisterAll, "guarded ns", "unguarded ns");
}
