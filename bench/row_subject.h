// One catalogue row of a loaded plug-in, with a state at the row's default
// parameter and distances spread over its support, alternating in sign, none
// of them on a piece boundary or below the sinc's threshold: what the kernel
// benchmarks evaluate.
#ifndef WINDOWFUNCS_BENCH_ROW_SUBJECT_H
#define WINDOWFUNCS_BENCH_ROW_SUBJECT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "loader.h"
#include "owned_state.h"

namespace bench {

struct RowSubject {
    static constexpr std::size_t kDistances = 1024;

    RowSubject(const wfhost::PluginLibrary &library, const std::string &name)
        : record(Named(library, name)),
          kernel(record, static_cast<std::int16_t>(record.paramDefault)) {
        for (std::size_t i = 0; i < kDistances; ++i) {
            const double a = (static_cast<double>(i) + 0.5) / kDistances * kernel.radius();
            xs.push_back(i % 2 == 0 ? a : -a);
        }
    }

    // Every plug-in under comparison must offer the row.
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

} // namespace bench

#endif
