#include "kernel_state.h"
#include "kernels.h"

namespace {

// Shift-JIS (code page 932) labels, spelled as bytes so that the source
// encoding cannot change them.
constexpr char kRadiusLabel[] = "\x94\xBC\x8C\x61";                // radius
constexpr char kSharpLabel[] = "\x83\x56\x83\x83\x81\x5B\x83\x76"; // sharp
constexpr char kBlurLabel[] = "\x82\xDA\x82\xA9\x82\xB5";          // blur

constexpr WindowFuncPluginInfo kWindowFuncCatalogue[] = {
    // p is the radius n: sinc windowed by a sinc n wide. Larger n: sharper,
    // with more ringing and more taps.
    {.name = "Lanczos",
     .paramName = kRadiusLabel,
     .paramMin = 1,
     .paramMax = 8,
     .paramDefault = 3,
     .create = CreateLanczos,
     .evaluate = EvaluateLanczos,
     .getRadius = GetStateRadius,
     .destroy = DestroyState},
    // No parameter: the triangle 1 - |x|, radius 1.
    {.name = "Bilinear",
     .paramName = nullptr,
     .paramMin = 0,
     .paramMax = 0,
     .paramDefault = 0,
     .create = CreateBilinear,
     .evaluate = EvaluateBilinear,
     .getRadius = GetStateRadius,
     .destroy = DestroyState},
    // p is sharpness: c = (p + 4) / 12, b = max(0, 1 - 2c). Higher p is
    // sharper: -4 is the soft cubic B-spline, 0 is b = c = 1/3, 2 is
    // Catmull-Rom, and above 2 c keeps growing with b at 0. Radius 2.
    {.name = "Bicubic",
     .paramName = kSharpLabel,
     .paramMin = -4,
     .paramMax = 8,
     .paramDefault = 2,
     .create = CreateBicubic,
     .evaluate = EvaluateBicubic,
     .getRadius = GetStateRadius,
     .destroy = DestroyState},
    // p is the radius n: sinc under a Blackman window n wide. Larger n:
    // sharper, with more taps.
    {.name = "BlackmanSinc",
     .paramName = kRadiusLabel,
     .paramMin = 1,
     .paramMax = 8,
     .paramDefault = 4,
     .create = CreateBlackmanSinc,
     .evaluate = EvaluateBlackmanSinc,
     .getRadius = GetStateRadius,
     .destroy = DestroyState},
    // p is blur: a standard deviation of p/20 sample spacings, cut at the
    // radius (p + 5) / 6. Larger p: more blur.
    {.name = "Gaussian",
     .paramName = kBlurLabel,
     .paramMin = 1,
     .paramMax = 24,
     .paramDefault = 12,
     .create = CreateGaussian,
     .evaluate = EvaluateGaussian,
     .getRadius = GetStateRadius,
     .destroy = DestroyState},
    // No parameter: a fixed interpolating cubic spline, radius 2.
    {.name = "Spline16",
     .paramName = nullptr,
     .paramMin = 0,
     .paramMax = 0,
     .paramDefault = 0,
     .create = CreateSpline16,
     .evaluate = EvaluateSpline16,
     .getRadius = GetStateRadius,
     .destroy = DestroyState},
    // No parameter: a fixed interpolating cubic spline, radius 3; sharper
    // than Spline16.
    {.name = "Spline36",
     .paramName = nullptr,
     .paramMin = 0,
     .paramMax = 0,
     .paramDefault = 0,
     .create = CreateSpline36,
     .evaluate = EvaluateSpline36,
     .getRadius = GetStateRadius,
     .destroy = DestroyState},
};

constexpr std::uint32_t kCatalogueSize =
    sizeof kWindowFuncCatalogue / sizeof kWindowFuncCatalogue[0];
static_assert(kCatalogueSize == 7);

} // namespace

extern "C" WINDOWFUNCS_EXPORT const WindowFuncPluginInfo *WINDOWFUNCS_CALL
GetWindowFuncPluginInfo(std::uint32_t index) {
    return index < kCatalogueSize ? &kWindowFuncCatalogue[index] : nullptr;
}
