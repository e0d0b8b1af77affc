/*
 * Works out which instruction set the passes use. One list of runnable paths, slowest first,
 * serves both the default, which is its last entry, and the lookup by name, so a path the
 * processor lacks is refused and not returned.
 */
#include "simd_path.h"

#include <algorithm>
#include <cstdlib>

#include "error.h"

namespace wfhost {

std::string_view SimdPathName(SimdPath path) {
    switch (path) {
    case SimdPath::Sse2:
        return "sse2";
    case SimdPath::Avx2:
        return "avx2";
    case SimdPath::Scalar:
        break;
    }
    return "scalar";
}

std::vector<SimdPath> AvailableSimdPaths() {
    std::vector<SimdPath> paths{SimdPath::Scalar};
#if WFHOST_SIMD_X86
    paths.push_back(SimdPath::Sse2); // part of every x86-64 processor
    if (__builtin_cpu_supports("avx2")) {
        paths.push_back(SimdPath::Avx2);
    }
#endif
    return paths;
}

SimdPath ParseSimdPath(std::string_view name) {
    const std::vector<SimdPath> paths = AvailableSimdPaths();
    // Grows with each failed match, so it names every available path by the time the throw is
    // reached.
    std::string offered;
    for (const SimdPath path : paths) {
        if (SimdPathName(path) == name) {
            return path;
        }
        offered += (offered.empty() ? "" : ", ") + std::string(SimdPathName(path));
    }
    throw Error("WFHOST_SIMD_PATH=" + std::string(name) +
                " is not a path this build and processor can run (" + offered + ")");
}

SimdPath ChosenSimdPath() {
    const char *name = std::getenv("WFHOST_SIMD_PATH");
    // An empty variable counts as unset and does not reach the parser, which would throw.
    if (name != nullptr && *name != '\0') {
        return ParseSimdPath(name);
    }
    return AvailableSimdPaths().back();
}

} // namespace wfhost
