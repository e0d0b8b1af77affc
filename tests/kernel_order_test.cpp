// Every kernel is a sequence of double operations in a fixed order, which
// the oracle test (every parameter offered, a grid of 1/1024) and the golden
// table (every target) pin. This covers the rest, on every target: the
// plug-in agrees with its own formulas (src/kernels) compiled into this test
// with the plug-in's sin, cos and exp, for parameters just outside the
// offered ranges too, and between the grid's points. A fused multiply-add or
// x87 excess precision in either build, or a plug-in built from other
// sources, shows up here.
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_maths.h"
#include "support/kernel_formulas.h"
#include "support/plugin_under_test.h"

namespace {

using wftest::Bits;
using wftest::Kernel;

TEST(KernelOrder, AgreesWithTheWrittenFormulaOffTheGridAndOutsideTheRange) {
    std::vector<double> offGrid;
    std::vector<double> onGrid;
    for (int i = -9 * 96; i <= 9 * 96; ++i) {
        offGrid.push_back(i / 96.0 + 1.0 / 7.0);
        onGrid.push_back(i / 96.0);
    }
    for (const WindowFuncPluginInfo *record : wftest::Plugin().catalogue()) {
        const wftest::Formula formula =
            wftest::FormulaOf<windowfuncs::kernels::PluginMaths>(record->name);
        ASSERT_NE(formula, nullptr) << "no formula for the row " << record->name;
        for (int p = record->paramMin - 2; p <= record->paramMax + 2; ++p) {
            if (std::string_view(record->name) == "Gaussian" && p == 0) {
                continue; // 0/0: kernel_values_test has it
            }
            const bool offered = p >= record->paramMin && p <= record->paramMax;
            const Kernel kernel(*record, static_cast<std::int16_t>(p));
            for (const std::vector<double> *xs : {&offGrid, &onGrid}) {
                if (offered && xs == &onGrid) {
                    continue; // the oracle's grid
                }
                for (const double x : *xs) {
                    ASSERT_EQ(Bits(kernel(x)), Bits(formula(x, static_cast<std::int16_t>(p))))
                        << record->name << " p=" << p << " x=" << x;
                }
            }
        }
    }
}

} // namespace
