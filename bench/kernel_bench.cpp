// Nanoseconds per evaluate through each record, at the row's default
// parameter, over 1024 distances spread across its support, beside a
// reference built from the same kernel sources and called the same way:
// - the rows that call sin, cos or exp against the plug-in built with the C
//   library's (glibc's) sin, cos and exp instead of its own correctly
//   rounded ones (windowfuncs_libm): the ratio is what correct rounding
//   costs; the target is 1.3 at most;
// - the polynomial rows against the plug-in built without its
//   floating-point environment guard (windowfuncs_unguarded): the ratio is
//   what the guard costs a kernel of a few operations.
// Subject and reference are timed side by side (side_by_side.h).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "loader.h"
#include "row_subject.h"
#include "side_by_side.h"

namespace {

// The rows whose formulas call sin, cos or exp.
constexpr const char *kTranscendentalRows[] = {"Lanczos", "BlackmanSinc", "Gaussian"};

const wfhost::PluginLibrary &Plugin() {
    static const wfhost::PluginLibrary library(WINDOWFUNCS_PLUGIN_PATH);
    return library;
}

const wfhost::PluginLibrary &WithLibm() {
    static const wfhost::PluginLibrary library(WINDOWFUNCS_LIBM_PLUGIN_PATH);
    return library;
}

const wfhost::PluginLibrary &Unguarded() {
    static const wfhost::PluginLibrary library(WINDOWFUNCS_UNGUARDED_PLUGIN_PATH);
    return library;
}

bool CallsTranscendentals(const char *name) {
    for (const char *row : kTranscendentalRows) {
        if (std::strcmp(row, name) == 0) {
            return true;
        }
    }
    return false;
}

void RegisterAll() {
    for (const WindowFuncPluginInfo *record : Plugin().catalogue()) {
        const std::string row = record->name;
        const bool transcendental = CallsTranscendentals(record->name);
        const std::string name = row + (transcendental ? " / glibc functions" : " / unguarded");
        benchmark::RegisterBenchmark(name.c_str(), [row, transcendental](benchmark::State &state) {
            const bench::RowSubject ours(Plugin(), row);
            const bench::RowSubject reference(transcendental ? WithLibm() : Unguarded(), row);
            bench::Compare(state, bench::RowSubject::kDistances, ours, reference);
        });
    }
}

} // namespace

int main(int argc, char **argv) {
    return bench::Run(argc, argv, RegisterAll, "evaluate ns", "reference ns");
}
