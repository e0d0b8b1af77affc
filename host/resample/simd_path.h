// Which instruction set the two passes run on. Every path computes the same
// operations in the same order on IEEE single precision, so every path
// gives the same bits (a test holds them to it); the faster ones only do
// more samples at a time. The default is the fastest one this build has and
// this processor runs; the environment variable WFHOST_SIMD_PATH (scalar,
// sse2 or avx2) names another.
#ifndef WFHOST_SIMD_PATH_H
#define WFHOST_SIMD_PATH_H

#include <string>
#include <string_view>
#include <vector>

namespace wfhost {

enum class SimdPath { Scalar, Sse2, Avx2 };

// "scalar", "sse2" or "avx2".
std::string_view SimdPathName(SimdPath path);

// The paths that this build holds and this processor can run, slowest first
// (Scalar is always there).
std::vector<SimdPath> AvailableSimdPaths();

// The path named by WFHOST_SIMD_PATH, else the last of AvailableSimdPaths.
// Throws Error when the variable names no path or one that cannot run here.
SimdPath ChosenSimdPath();

// The path that `name` names among those available; throws Error otherwise.
SimdPath ParseSimdPath(std::string_view name);

} // namespace wfhost

#endif
