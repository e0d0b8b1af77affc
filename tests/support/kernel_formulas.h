// Every kernel's formula as a function of the distance and the parameter,
// from the plug-in's own source (src/kernels) instantiated with the sin, cos
// and exp a test chooses (MPFR's correctly rounded ones for the oracle test,
// the plug-in's own elsewhere). Looked up by the row's name.
#ifndef WINDOWFUNCS_TESTS_KERNEL_FORMULAS_H
#define WINDOWFUNCS_TESTS_KERNEL_FORMULAS_H

#include <cstdint>
#include <cstring>

#include "bicubic.h"
#include "gaussian.h"
#include "piecewise_polynomial.h"
#include "windowed_sinc.h"

namespace wftest {

using Formula = double (*)(double x, std::int16_t p);

// Create then evaluate, as one call through the plug-in's record does.
template <typename Kernel>
double FormulaValue(double x, std::int16_t p) {
    return Kernel::Evaluate(x, Kernel::Create(p));
}

// The formula of the row with this name, with Maths's sin, cos and exp, or
// null for a name the tests do not know.
template <typename Maths>
Formula FormulaOf(const char *name) {
    namespace kernels = windowfuncs::kernels;
    struct Named {
        const char *name;
        Formula formula;
    };
    static constexpr Named kNamed[] = {
        {"Lanczos", FormulaValue<kernels::Lanczos<Maths>>},
        {"Bilinear", FormulaValue<kernels::Bilinear>},
        {"Bicubic", FormulaValue<kernels::Bicubic>},
        {"BlackmanSinc", FormulaValue<kernels::BlackmanSinc<Maths>>},
        {"Gaussian", FormulaValue<kernels::Gaussian<Maths>>},
        {"Spline16", FormulaValue<kernels::Spline16>},
        {"Spline36", FormulaValue<kernels::Spline36>},
    };
    for (const Named &named : kNamed) {
        if (std::strcmp(named.name, name) == 0) {
            return named.formula;
        }
    }
    return nullptr;
}

} // namespace wftest

#endif
