// Renders kernel curves as a self-contained SVG graph: axes with ticks and
// labels, a grid, the zero line, a legend, and each kernel's radius marked.
#ifndef WFHOST_SVG_PLOT_H
#define WFHOST_SVG_PLOT_H

#include <string>
#include <utility>
#include <vector>

#include "kernel.h"

namespace wfhost {

struct PlotSeries {
    std::string label; // UTF-8, shown in the legend
    int radius = 0;
    std::vector<std::pair<double, double>> points; // (x, value), x ascending
};

// Samples the kernel from -extent to extent in steps of 1/64.
PlotSeries SampleForPlot(const Kernel &kernel, double extent);

// A legend label such as "Lanczos, 半径 3 (radius 3)".
std::string DescribeKernel(const Kernel &kernel);

std::string RenderKernelPlot(const std::vector<PlotSeries> &series, const std::string &title);

// The kernels sampled over the widest one's support (plus half a sample) and
// rendered as one plot.
std::string PlotKernels(const std::vector<Kernel> &kernels, const std::string &title);

} // namespace wfhost

#endif
