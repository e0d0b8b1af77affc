// Renders curves as a self-contained SVG graph: axes with ticks and labels,
// a grid, the zero line, reference lines, and a legend that grows the
// picture rather than run off it, with a colour of its own for every curve.
// Three graphs are built on it: the kernels themselves (each radius
// marked), their frequency responses in dB, and their step responses.
#ifndef WFHOST_SVG_PLOT_H
#define WFHOST_SVG_PLOT_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis.h"
#include "resampling_kernel.h"

namespace wfhost {

struct PlotSeries {
    std::string label;                             // UTF-8, shown in the legend
    std::vector<std::pair<double, double>> points; // (x, y), x ascending
    std::vector<double> marks;                     // x positions marked on the zero line
};

// A line across the plot at x = `at` (vertical) or y = `at`, labelled.
struct PlotGuide {
    bool vertical = false;
    double at = 0.0;
    std::string label;
};

struct PlotLayout {
    std::string title;
    std::string xTitle;
    std::string yTitle;
    double xMin = -1.0;
    double xMax = 1.0;
    std::optional<double> xStep;  // tick spacing; chosen from the range when absent
    std::vector<double> yInclude; // values the y axis always shows
    bool yMargin = true;          // room beyond the data, else the axis ends at whole ticks
    std::vector<PlotGuide> guides;
    std::string note; // a line under the legend
};

// Throws Error for a value that is not finite, InternalError for no series.
std::string RenderPlot(const std::vector<PlotSeries> &series, const PlotLayout &layout);

// `count` colours for one plot, no two alike: a palette of ten, then hues
// spread by the golden angle at alternating lightness.
std::vector<std::string> PlotColours(std::size_t count);

// A legend label such as "Lanczos, 半径 (radius) 3, support ±3".
std::string DescribeKernel(const ResamplingKernel &kernel);

// The kernel from -extent to extent in steps of 1/64, its radius marked.
PlotSeries SampleForPlot(const ResamplingKernel &kernel, double extent);
// |H(f)| in dB from SampledResponse, held at kResponseFloorDb below.
PlotSeries ResponseSeries(const ResamplingKernel &kernel, const std::vector<double> &response);
// s(x) from -extent to extent in steps of 1/64.
PlotSeries StepSeries(const KernelIntegrals &integrals, double extent);

inline constexpr double kResponseFloorDb = -100.0;

// The three graphs, each of every kernel given: the kernels over the widest
// one's support plus half a sample; |H| in dB from 0 to 2 cycles per sample
// with the Nyquist frequency marked; the step responses.
std::string PlotKernels(const std::vector<ResamplingKernel> &kernels, const std::string &title);
std::string PlotResponses(const std::vector<PlotSeries> &responses, const std::string &title);
std::string PlotSteps(const std::vector<KernelIntegrals> &integrals, const std::string &title);

} // namespace wfhost

#endif
