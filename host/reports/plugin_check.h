// Validates a plug-in the way a careful host does before trusting it: the
// records' fields, then every entry at every parameter of its range.
#ifndef WFHOST_PLUGIN_CHECK_H
#define WFHOST_PLUGIN_CHECK_H

#include <string>
#include <vector>

#include "loader.h"

namespace wfhost {

// Phases sampled per tap-sum check: phase = j / kCheckPhases, j < kCheckPhases.
inline constexpr int kCheckPhases = 256;
// Tap sums are checked for enlargement (1) and for reduction by these.
inline constexpr int kCheckReductions[] = {1, 2, 3};
// A flat-field ripple above this earns a warning: a host that does not
// normalise its taps would show it as bands in a flat picture.
inline constexpr double kRippleWarning = 0.01;

struct CheckResult {
    bool passed = false;
    std::string subject;  // "catalogue" or "[index] name"
    std::string what;     // the property checked
    std::string detail;   // the evidence, or the first counterexample
    bool warning = false; // passed, but with a caveat for hosts
};

// The smallest raw tap sum seen so far, and where.
struct SmallestTapSum {
    bool found = false;
    double sum = 0.0;
    std::string where;

    // Keeps `candidate` when it is the first or smaller than the one held.
    void offer(double candidate, const std::string &place);
};

struct CheckReport {
    std::vector<CheckResult> results;
    SmallestTapSum smallest;

    int failures() const;
    int warnings() const;
    std::string text() const;
};

CheckReport CheckPlugin(const PluginLibrary &library);

} // namespace wfhost

#endif
