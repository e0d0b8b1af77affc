// The passes one float at a time, in plain C++: the path for processors
// without SIMD support here, and the reference the other paths are held to.
#include "passes.h"

#include "pass_loops.h"

namespace wfhost {
namespace {

struct ScalarLanes : NoHooks {
    using Reg = float;
    static constexpr int kWidth = 1;
    static Reg Zero() { return 0.0F; }
    static Reg Load(const float *at) { return *at; }
    static void Store(float *at, Reg v) { *at = v; }
    static Reg Splat(float v) { return v; }
    static Reg Add(Reg a, Reg b) { return a + b; }
    static Reg Mul(Reg a, Reg b) { return a * b; }
};

} // namespace

const PassSet &ScalarPasses() {
    static const PassSet passes = MakePassSet<ScalarLanes>();
    return passes;
}

} // namespace wfhost
