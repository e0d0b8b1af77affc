// Access to the built plug-in the way a host has it: the file loaded by path
// and the entry point resolved by name. The path comes from the environment
// variable WINDOWFUNCS_PLUGIN, or else from the build (the file it just made).
#ifndef WINDOWFUNCS_TESTS_PLUGIN_UNDER_TEST_H
#define WINDOWFUNCS_TESTS_PLUGIN_UNDER_TEST_H

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "loader.h"
#include "owned_state.h"
#include "support/bits.h"
#include "windowfuncs.h"

namespace wftest {

inline std::string PluginPath() {
    const char *fromEnvironment = std::getenv("WINDOWFUNCS_PLUGIN");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return fromEnvironment;
    }
    return WINDOWFUNCS_PLUGIN_PATH;
}

// Loaded once per test executable and kept until it exits.
inline const wfhost::PluginLibrary &Plugin() {
    static const wfhost::PluginLibrary library(PluginPath());
    return library;
}

// The record at `index`, for tables keyed by catalogue position.
inline const WindowFuncPluginInfo &Row(std::uint32_t index) {
    const WindowFuncPluginInfo *record = Plugin().entryPoint()(index);
    if (record == nullptr) {
        std::abort();
    }
    return *record;
}

// The record named `name`; a test that names one the plug-in lacks fails
// with an exception that says so.
inline const WindowFuncPluginInfo &Record(std::string_view name) {
    const WindowFuncPluginInfo *record = Plugin().catalogue().named(name);
    if (record == nullptr) {
        throw std::runtime_error("the plug-in has no record named " + std::string(name));
    }
    return *record;
}

// A state together with the record that made it, released through that
// record's destroy: the loader's owner, which every host uses.
using Kernel = wfhost::OwnedState;

// Distance in units in the last place, across zero as well.
inline std::uint64_t UlpDistance(double a, double b) {
    auto ordered = [](double v) {
        const auto bits = static_cast<std::int64_t>(Bits(v));
        return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits : bits;
    };
    const std::int64_t ia = ordered(a);
    const std::int64_t ib = ordered(b);
    return ia > ib ? static_cast<std::uint64_t>(ia) - static_cast<std::uint64_t>(ib)
                   : static_cast<std::uint64_t>(ib) - static_cast<std::uint64_t>(ia);
}

inline constexpr std::uint64_t kRoundingUlps = 2;

// The parameter values a row offers: its range, or just 0 when it has none.
inline std::vector<std::int16_t> OfferedParams(const WindowFuncPluginInfo &record) {
    std::vector<std::int16_t> params;
    for (int p = record.paramMin; p <= record.paramMax; ++p) {
        params.push_back(static_cast<std::int16_t>(p));
    }
    return params;
}

} // namespace wftest

#endif
