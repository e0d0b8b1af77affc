// Properties that every row keeps for every offered parameter, swept over
// many distances: exact even symmetry, exactly +0 from the radius outward,
// finite values for finite distances.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/plugin_under_test.h"

namespace {

using wftest::Bits;
using wftest::Kernel;
using wftest::Plugin;

// Non-negative distances: a fine grid, the integers and half-integers with
// their neighbouring doubles, tiny and huge magnitudes, and a fixed
// pseudo-random spread.
std::vector<double> SweepDistances() {
    std::vector<double> xs;
    for (int i = 0; i <= 40 * 64; ++i) {
        xs.push_back(i / 64.0);
    }
    // The edges themselves are already in the grid above (k / 2 is i = 32k), so only their
    // neighbours are added. At k = 0 the step towards 0 stays at 0 and the other gives the
    // smallest subnormal.
    for (int k = 0; k <= 30; ++k) {
        const double edge = k / 2.0;
        xs.push_back(std::nextafter(edge, 0.0));
        xs.push_back(std::nextafter(edge, 100.0));
    }
    for (const double v :
         {0x1p-52, 0x1p-53, 0x1p-60, 1e-300, 5e-324, 1e15, 1e300,
          std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity()}) {
        xs.push_back(v);
    }
    // Unsigned arithmetic wraps modulo 2^64, so the fixed seed yields the same distances on every
    // run and target.
    std::uint64_t seed = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < 4000; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 53 bits convert to double exactly; scaling by 2^-53 puts them in [0, 1), and the
        // last factor spreads them over [0, 26).
        xs.push_back(static_cast<double>(seed >> 11) * 0x1p-53 * 26.0);
    }
    return xs;
}

TEST(KernelProperties, EvenExactZeroBeyondRadiusAndFinite) {
    const std::vector<double> xs = SweepDistances();
    for (const WindowFuncPluginInfo *record : Plugin().catalogue()) {
        for (const std::int16_t p : wftest::OfferedParams(*record)) {
            const Kernel kernel(*record, p);
            ASSERT_TRUE(kernel.valid());
            const double radius = kernel.radius();
            std::size_t failures = 0;
            for (const double x : xs) {
                const double value = kernel(x);
                // Bits are compared because == would accept +0 against -0 and reject a NaN that
                // matches itself. At x = 0 this also feeds the kernel -0.
                const bool even = Bits(value) == Bits(kernel(-x));
                // An implication: inside the radius any value passes, from the radius on only +0
                // does. With radius 3, x = 3 must already give +0, and -0 fails.
                const bool zeroOutside = !(x >= radius) || Bits(value) == Bits(0.0);
                // Infinite x is exempt here, but the check above still demands +0 for it.
                const bool finite = std::isinf(x) || std::isfinite(value);
                // The increment runs only for a bad value, so all failures are counted while just
                // the first five are printed.
                if (!(even && zeroOutside && finite) && failures++ < 5) {
                    ADD_FAILURE() << record->name << " p=" << p << " x=" << x << " value=" << value
                                  << " at -x=" << kernel(-x);
                }
            }
            EXPECT_EQ(failures, 0U) << record->name << " p=" << p;
        }
    }
}

TEST(KernelProperties, CreateParameterIsIgnoredByFixedKernels) {
    const std::vector<double> xs = SweepDistances();
    for (const WindowFuncPluginInfo *record : Plugin().catalogue()) {
        if (record->paramName != nullptr) {
            continue; // the parameter matters
        }
        const Kernel reference(*record, 0);
        // Includes both ends of the int16_t range, so the cast below never changes a value.
        for (const int p : {-32768, -1, 1, 2, 3, 32767}) {
            const Kernel other(*record, static_cast<std::int16_t>(p));
            EXPECT_EQ(other.radius(), reference.radius());
            for (const double x : xs) {
                ASSERT_EQ(Bits(other(x)), Bits(reference(x))) << record->name << " p=" << p;
            }
        }
    }
}

TEST(KernelProperties, StatesAreIndependent) {
    // Many live states of every row at once; each keeps its own parameter.
    std::vector<std::unique_ptr<Kernel>> kernels;
    for (const WindowFuncPluginInfo *record : Plugin().catalogue()) {
        for (const std::int16_t p : wftest::OfferedParams(*record)) {
            kernels.push_back(std::make_unique<Kernel>(*record, p));
        }
    }
    // Both loops walk the catalogue and its parameters in the same order, so i pairs each stored
    // kernel with its record and parameter.
    std::size_t i = 0;
    for (const WindowFuncPluginInfo *record : Plugin().catalogue()) {
        for (const std::int16_t p : wftest::OfferedParams(*record)) {
            const Kernel fresh(*record, p);
            EXPECT_EQ(kernels[i]->radius(), fresh.radius());
            // By now every other kernel has been created, so state shared between them would show
            // up as a difference from the fresh one.
            EXPECT_EQ(Bits((*kernels[i])(0.3)), Bits(fresh(0.3))) << record->name << " p=" << p;
            ++i;
        }
    }
}

} // namespace
