// Validates a plug-in the way a careful host does before trusting it: the
// records' fields, then every entry at every parameter of its range (or a
// sample of a wide range). The plug-in runs in a worker process
// (plugin_worker.h): a record whose calls crash, hang or end the process
// fails with the call and how it ended, and the check goes on with the
// next. Every call must leave the floating-point state as it found it.
#ifndef WFHOST_PLUGIN_CHECK_H
#define WFHOST_PLUGIN_CHECK_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "loader.h"

namespace wfhost {

// Phases sampled per tap-sum check: phase = j / kCheckPhases, j < kCheckPhases.
inline constexpr int kCheckPhases = 256;
// Tap sums are checked for enlargement (1) and for reduction by these.
inline constexpr int kCheckReductions[] = {1, 2, 3};
// A range of more parameters than this is sampled: its ends, its default
// and others spread evenly between, up to this many.
inline constexpr int kMostCheckedParameters = 32;
// Calls an entry's checks may make before the sampling stops (at a radius
// of 1024 one parameter takes about 3.5 million; the plug-in's own kernels
// take under 2 million for all their parameters).
inline constexpr std::uint64_t kMostCallsPerEntry = 20'000'000;
// Of a catalogue with no end, this many records are checked one by one.
inline constexpr std::size_t kEndlessRecordsChecked = 16;
// The time each record's checks may take, unless the caller says otherwise.
inline constexpr std::chrono::seconds kDefaultRecordTimeLimit{30};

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

struct CheckOptions {
    std::chrono::milliseconds recordLimit = kDefaultRecordTimeLimit;
    // Hears where the check is ("[4] Gaussian p=1..24: p=7, 7 of 24"), for
    // a progress line; may be empty.
    std::function<void(const std::string &)> progress;
};

// Checks the plug-in file at `pluginPath`, which only the worker loads.
// Throws LoadError when it cannot be loaded.
CheckReport CheckPlugin(const std::string &pluginPath, const CheckOptions &options = {});

} // namespace wfhost

#endif
