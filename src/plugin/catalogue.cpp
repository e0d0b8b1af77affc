#include "kernel_state.h"
#include "kernels.h"

namespace {

// Shift-JIS (code page 932) labels, spelled as bytes so that the source
// encoding cannot change them.
constexpr char kRadiusLabel[] = "\x94\xBC\x8C\x61";                // radius
constexpr char kSharpLabel[] = "\x83\x56\x83\x83\x81\x5B\x83\x76"; // sharp
constexpr char kBlurLabel[] = "\x82\xDA\x82\xA9\x82\xB5";          // blur

constexpr WindowFuncPluginInfo kWindowFuncCatalogue[] = {
    {"Lanczos", kRadiusLabel, 1, 8, 3, CreateLanczos, EvaluateLanczos, GetStateRadius,
     DestroyState},
    {"Bilinear", nullptr, 0, 0, 0, CreateBilinear, EvaluateBilinear, GetStateRadius, DestroyState},
    {"Bicubic", kSharpLabel, -4, 8, 2, CreateBicubic, EvaluateBicubic, GetStateRadius,
     DestroyState},
    {"BlackmanSinc", kRadiusLabel, 1, 8, 4, CreateBlackmanSinc, EvaluateBlackmanSinc,
     GetStateRadius, DestroyState},
    {"Gaussian", kBlurLabel, 1, 24, 12, CreateGaussian, EvaluateGaussian, GetStateRadius,
     DestroyState},
    {"Spline16", nullptr, 0, 0, 0, CreateSpline16, EvaluateSpline16, GetStateRadius, DestroyState},
    {"Spline36", nullptr, 0, 0, 0, CreateSpline36, EvaluateSpline36, GetStateRadius, DestroyState},
};

constexpr std::uint32_t kCatalogueSize =
    sizeof kWindowFuncCatalogue / sizeof kWindowFuncCatalogue[0];
static_assert(kCatalogueSize == 7);

} // namespace

extern "C" WINDOWFUNCS_EXPORT const WindowFuncPluginInfo *WINDOWFUNCS_CALL
GetWindowFuncPluginInfo(std::uint32_t index) {
    return index < kCatalogueSize ? &kWindowFuncCatalogue[index] : nullptr;
}
