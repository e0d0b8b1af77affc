// Create and evaluate operations of every catalogue row.
#ifndef WINDOWFUNCS_KERNELS_H
#define WINDOWFUNCS_KERNELS_H

#include <cmath>
#include <cstdint>

#include "magnitude.h"
#include "windowfuncs.h"

// pi as 4*atan(1): the double nearest pi.
inline constexpr double kPi = 3.141592653589793;

extern "C" {

KernelState *WINDOWFUNCS_CALL CreateLanczos(std::int16_t p);
double WINDOWFUNCS_CALL EvaluateLanczos(double x, const KernelState *state);
KernelState *WINDOWFUNCS_CALL CreateBlackmanSinc(std::int16_t p);
double WINDOWFUNCS_CALL EvaluateBlackmanSinc(double x, const KernelState *state);

KernelState *WINDOWFUNCS_CALL CreateBilinear(std::int16_t p);
double WINDOWFUNCS_CALL EvaluateBilinear(double x, const KernelState *state);
KernelState *WINDOWFUNCS_CALL CreateSpline16(std::int16_t p);
double WINDOWFUNCS_CALL EvaluateSpline16(double x, const KernelState *state);
KernelState *WINDOWFUNCS_CALL CreateSpline36(std::int16_t p);
double WINDOWFUNCS_CALL EvaluateSpline36(double x, const KernelState *state);

KernelState *WINDOWFUNCS_CALL CreateBicubic(std::int16_t p);
double WINDOWFUNCS_CALL EvaluateBicubic(double x, const KernelState *state);

KernelState *WINDOWFUNCS_CALL CreateGaussian(std::int16_t p);
double WINDOWFUNCS_CALL EvaluateGaussian(double x, const KernelState *state);

} // extern "C"

#endif
