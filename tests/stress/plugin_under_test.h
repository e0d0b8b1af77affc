// The plug-in these tests drive, loaded once per process through the same
// loader a host uses. WINDOWFUNCS_PLUGIN names another build of it; without
// it the tests load the one built beside them.
#ifndef WINDOWFUNCS_STRESS_PLUGIN_UNDER_TEST_H
#define WINDOWFUNCS_STRESS_PLUGIN_UNDER_TEST_H

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "loader.h"

namespace stress {

inline const wfhost::PluginLibrary &PluginUnderTest() {
    static const wfhost::PluginLibrary library([] {
        const char *path = std::getenv("WINDOWFUNCS_PLUGIN");
        return std::string(path != nullptr && *path != '\0' ? path : WINDOWFUNCS_PLUGIN_PATH);
    }());
    return library;
}

// Every parameter a row advertises, or the one value a row without a
// parameter is created with.
inline std::vector<std::int16_t> AdvertisedParameters(const WindowFuncPluginInfo &row) {
    if (row.paramName == nullptr) {
        return {0};
    }
    std::vector<std::int16_t> values;
    for (int p = row.paramMin; p <= row.paramMax; ++p) {
        values.push_back(static_cast<std::int16_t>(p));
    }
    return values;
}

} // namespace stress

#endif
