// What a kernel does to a picture, measured from evaluate alone: its area,
// whether it interpolates, the ripple it leaves in a flat field when taps are
// not normalised, its frequency response H(f) and step response s(x), and
// the figures read off them.
//
// Every integral is a composite 12-point Gauss-Legendre rule on panels of
// 1/8 sample spacing across the support. Panel edges fall on every integer
// distance, where piecewise kernels change piece and the support ends, so the
// rule never straddles a kink; a kernel is taken to be smooth between
// integers. Roots and extremes are found on a grid and then refined by
// bisection or golden-section search.
#ifndef WFHOST_ANALYSIS_H
#define WFHOST_ANALYSIS_H

#include <optional>
#include <string>
#include <vector>

#include "resampling_kernel.h"

namespace wfhost {

// Frequencies are in cycles per sample; the response is sampled at
// j * kResponseStep for j = 0 .. kResponseSamples - 1, that is 0 to 2.
inline constexpr double kResponseStep = 1.0 / 256.0;
inline constexpr int kResponseSamples = 513;
inline constexpr double kNyquist = 0.5;
// Interpolation is judged with this tolerance: k(0) = 1 and k(n) = 0 at every
// other integer n, each within it.
inline constexpr double kInterpolationTolerance = 1e-12;
// Figures that measure a defect (ripple, leakage, overshoot, undershoot) and
// come out smaller than this are below the method's accuracy: they are
// reported as 0.
inline constexpr double kNegligible = 1e-12;

// The integrals of one kernel over its support. Holds a reference to the
// kernel, which must outlive it.
class KernelIntegrals {
public:
    // Throws Error when its area is too close to 0 to normalise by. Every
    // operation throws Error when the kernel gives a value that is not
    // finite.
    explicit KernelIntegrals(const ResamplingKernel &kernel);

    const ResamplingKernel &kernel() const { return *kernel_; }
    // Integral of k(x) dx over the support.
    double area() const { return area_; }
    // Integral of k(x)^2 dx over the support.
    double energy() const { return energy_; }
    // H(f) = integral of k(x) cos(2 pi f x) dx / area.
    double response(double frequency) const;
    // s(x) = integral of k up to x / area: 0 before the support, 1 after it.
    double step(double x) const;
    // The sum of k(n - t) over the integers n with |n - t| below the radius:
    // the raw tap sum at phase t that resize normalises by.
    double tapSum(double phase) const;
    // k(x), checked to be finite.
    double value(double x) const;

private:
    double partialIntegral(std::size_t panel, double upTo) const;

    const ResamplingKernel *kernel_;
    double support_;
    std::vector<double> nodes_;    // quadrature nodes over [-radius, radius]
    std::vector<double> weighted_; // weight times k at each node
    std::vector<double> before_;   // integral of k up to each panel's left edge
    double area_ = 0.0;
    double energy_ = 0.0;
};

struct KernelAnalysis {
    double area = 0.0;
    bool interpolating = false;
    // max over phases t of |tapSum(t) / area - 1|; the mean of tapSum over t
    // is the area.
    double flatFieldRipple = 0.0;
    // First frequency where |H| falls to 1/sqrt(2) (-3 dB) and to 1/2 (-6 dB);
    // nullopt when it stays above up to kFrequencySearchLimit.
    std::optional<double> halfPowerFrequency;
    std::optional<double> halfAmplitudeFrequency;
    double responseAtNyquist = 0.0;
    // Share of the integral of H^2 over f > 0 that lies above the Nyquist
    // frequency: what passes as aliasing on enlargement.
    double stopbandLeakage = 0.0;
    // max of s(x) - 1 and max of -s(x): the ringing of an edge.
    double overshoot = 0.0;
    double undershoot = 0.0;
    // max of 1 - s(x) past the highest peak: the ring that follows the
    // overshoot (for an even kernel the undershoot is the overshoot again).
    double secondRing = 0.0;
    // Distance from s = 0.1 to s = 0.9, in samples: the blur of an edge.
    double rise10To90 = 0.0;
    // H(j * kResponseStep), j = 0 .. kResponseSamples - 1.
    std::vector<double> response;
};

inline constexpr double kFrequencySearchLimit = 8.0;

KernelAnalysis AnalyseKernel(const ResamplingKernel &kernel);
KernelAnalysis AnalyseKernel(const KernelIntegrals &integrals);

// max over phases t of |tapSum(t) / area - 1|, as in KernelAnalysis.
double FlatFieldRipple(const KernelIntegrals &integrals);

// H(j * kResponseStep), j = 0 .. kResponseSamples - 1: H(0) is 1 by
// definition.
std::vector<double> SampledResponse(const KernelIntegrals &integrals);

// The figures as tables show them, one column each: a short heading, the
// figure's name in JSON, and what it measures.
struct FigureColumn {
    const char *heading;
    const char *name;
    const char *meaning;
};
extern const std::vector<FigureColumn> kFigureColumns;

// The cells of one kernel's row, in the order of kFigureColumns: four
// significant digits, "yes" or "no", "-" for a frequency never reached.
std::vector<std::string> FigureCells(const KernelAnalysis &analysis);

} // namespace wfhost

#endif
