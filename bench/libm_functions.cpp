// The plug-in's sin, cos and exp taken from the C library instead (glibc
// here): linked into a copy of the plug-in built from the same kernel
// sources, the reference the kernel benchmark times the real one against.
#include <cmath>

#include "correctly_rounded.h"

namespace windowfuncs::math {

double Sin(double x) {
    return std::sin(x);
}

double Cos(double x) {
    return std::cos(x);
}

double Exp(double x) {
    return std::exp(x);
}

} // namespace windowfuncs::math
