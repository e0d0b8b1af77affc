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

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "loader.h"
#include "owned_state.h"
#include "side_by_side.h"

namespace {

constexpr std::size_t kDistances = 1024;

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

// One row's state at its default parameter in one plug-in, and distances
// spread over the support, alternating in sign, none of them on a piece
// boundary or below the sinc's threshold.
struct Subject {
    Subject(const wfhost::PluginLibrary &library, const std::string &name)
        : record(Named(library, name)),
          kernel(record, static_cast<std::int16_t>(record.paramDefault)) {
        for (std::size_t i = 0; i < kDistances; ++i) {
            const double a = (static_cast<double>(i) + 0.5) / kDistances * kernel.radius();
            xs.push_back(i % 2 == 0 ? a : -a);
        }
    }

    static const WindowFuncPluginInfo &Named(const wfhost::PluginLibrary &library,
                                             const std::string &name) {
        const WindowFuncPluginInfo *record = library.catalogue().named(name);
        if (record == nullptr) {
            std::fprintf(stderr, "a plug-in under comparison has no row named %s\n", name.c_str());
            std::exit(1);
        }
        return *record;
    }

    double operator()(std::size_t i) const { return record.evaluate(xs[i], kernel.get()); }

    const WindowFuncPluginInfo &record;
    const wfhost::OwnedState kernel;
    std::vector<double> xs;
};

void RegisterAll() {
    for (const WindowFuncPluginInfo *record : Plugin().catalogue()) {
        const std::string row = record->name;
        const bool transcendental = CallsTranscendentals(record->name);
        const std::string name = row + (transcendental ? " / glibc functions" : " / unguarded");
        benchmark::RegisterBenchmark(name.c_str(), [row, transcendental](benchmark::State &state) {
            const Subject ours(Plugin(), row);
            const Subject reference(transcendental ? WithLibm() : Unguarded(), row);
            bench::Compare(state, kDistances, ours, reference);
        });
    }
}

} // namespace

int main(int argc, char **argv) {
    return bench::Run(argc, argv, RegisterAll, "evaluate ns", "reference ns");
}
