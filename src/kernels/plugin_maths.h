// The kernels' formulas (windowed_sinc.h, gaussian.h) are templates on a
// Maths type that supplies the sin, cos and exp they call:
//
//   struct SomeMaths {
//       static double Sin(double x);
//       static double Cos(double x);
//       static double Exp(double x);
//   };
//
// The plug-in instantiates them with its own correctly rounded functions,
// PluginMaths; the tests instantiate the same formulas with MPFR's.
#ifndef WINDOWFUNCS_KERNELS_PLUGIN_MATHS_H
#define WINDOWFUNCS_KERNELS_PLUGIN_MATHS_H

#include "correctly_rounded.h"

namespace windowfuncs::kernels {

struct PluginMaths {
    static double Sin(double x) { return math::Sin(x); }
    static double Cos(double x) { return math::Cos(x); }
    static double Exp(double x) { return math::Exp(x); }
};

} // namespace windowfuncs::kernels

#endif
