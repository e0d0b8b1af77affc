#include "svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "error.h"
#include "number_format.h"
#include "text_encoding.h"

namespace wfhost {
namespace {

constexpr double kWidth = 960;
constexpr double kHeight = 600;
constexpr double kLeft = 70;
constexpr double kRight = 250; // room for the legend
constexpr double kTop = 50;
constexpr double kBottom = 60;

constexpr const char *kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e",
                                    "#17becf", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22"};

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// A tick spacing of 1, 2 or 5 times a power of ten giving about `target`
// intervals over `span`.
double NiceStep(double span, double target) {
    const double raw = span / target;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (raw <= factor * magnitude) {
            return factor * magnitude;
        }
    }
    return 10.0 * magnitude;
}

std::string TickLabel(double value, double step) {
    const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals,
                  std::fabs(value) < step * 1e-6 ? 0.0 : value);
    return text;
}

} // namespace

PlotSeries SampleForPlot(const Kernel &kernel, double extent) {
    PlotSeries series;
    series.label = DescribeKernel(kernel);
    series.radius = kernel.radius();
    const auto steps = static_cast<long>(std::ceil(extent * 64.0));
    for (long i = -steps; i <= steps; ++i) {
        const double x = static_cast<double>(i) / 64.0;
        series.points.emplace_back(x, kernel(x));
    }
    return series;
}

std::string DescribeKernel(const Kernel &kernel) {
    std::string text = kernel.name();
    if (kernel.hasParam()) {
        const std::optional<std::string> label = ParamLabel(kernel.record());
        text += ", " + label.value_or("p") + " " + std::to_string(kernel.param());
    }
    return text + " (radius " + std::to_string(kernel.radius()) + ")";
}

std::string RenderKernelPlot(const std::vector<PlotSeries> &series, const std::string &title) {
    if (series.empty()) {
        throw Error("nothing to plot");
    }
    double xMax = 1.0;
    double yMin = 0.0;
    double yMax = 1.0;
    for (const PlotSeries &one : series) {
        for (const auto &[x, y] : one.points) {
            if (!std::isfinite(y)) {
                throw Error("kernel " + one.label + " is not finite at x = " + FormatDouble(x));
            }
            xMax = std::max(xMax, std::fabs(x));
            yMin = std::min(yMin, y);
            yMax = std::max(yMax, y);
        }
    }
    const double yStep = NiceStep(yMax - yMin, 8.0);
    yMin = std::floor(yMin / yStep - 0.25) * yStep;
    yMax = std::ceil(yMax / yStep + 0.1) * yStep;
    const double xStep = NiceStep(2.0 * xMax, 12.0) < 1.0 ? 0.5 : NiceStep(2.0 * xMax, 12.0);
    const double plotWidth = kWidth - kLeft - kRight;
    const double plotHeight = kHeight - kTop - kBottom;
    const auto px = [&](double x) { return kLeft + (x + xMax) / (2.0 * xMax) * plotWidth; };
    const auto py = [&](double y) { return kTop + (yMax - y) / (yMax - yMin) * plotHeight; };

    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(kWidth) + "\" height=\"" +
           Number(kHeight) + "\" viewBox=\"0 0 " + Number(kWidth) + " " + Number(kHeight) +
           "\" font-family=\"sans-serif\" font-size=\"13\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"" + Number(kLeft + plotWidth / 2) + "\" y=\"28\" text-anchor=\"middle\" " +
           "font-size=\"17\">" + HtmlEscape(title) + "</text>\n";

    // Grid and tick labels.
    svg += "<g stroke=\"#e4e4e4\" stroke-width=\"1\">\n";
    for (double x = std::ceil(-xMax / xStep) * xStep; x <= xMax + 1e-9; x += xStep) {
        svg += "<line x1=\"" + Number(px(x)) + "\" y1=\"" + Number(py(yMax)) + "\" x2=\"" +
               Number(px(x)) + "\" y2=\"" + Number(py(yMin)) + "\"/>\n";
    }
    for (double y = yMin; y <= yMax + yStep * 1e-6; y += yStep) {
        svg += "<line x1=\"" + Number(px(-xMax)) + "\" y1=\"" + Number(py(y)) + "\" x2=\"" +
               Number(px(xMax)) + "\" y2=\"" + Number(py(y)) + "\"/>\n";
    }
    svg += "</g>\n<g fill=\"#333\">\n";
    for (double x = std::ceil(-xMax / xStep) * xStep; x <= xMax + 1e-9; x += xStep) {
        svg += "<line x1=\"" + Number(px(x)) + "\" y1=\"" + Number(py(yMin)) + "\" x2=\"" +
               Number(px(x)) + "\" y2=\"" + Number(py(yMin) + 5) + "\" stroke=\"#333\"/>\n";
        svg += "<text x=\"" + Number(px(x)) + "\" y=\"" + Number(py(yMin) + 20) +
               "\" text-anchor=\"middle\">" + TickLabel(x, xStep) + "</text>\n";
    }
    for (double y = yMin; y <= yMax + yStep * 1e-6; y += yStep) {
        svg += "<line x1=\"" + Number(kLeft - 5) + "\" y1=\"" + Number(py(y)) + "\" x2=\"" +
               Number(kLeft) + "\" y2=\"" + Number(py(y)) + "\" stroke=\"#333\"/>\n";
        svg += "<text x=\"" + Number(kLeft - 9) + "\" y=\"" + Number(py(y) + 4) +
               "\" text-anchor=\"end\">" + TickLabel(y, yStep) + "</text>\n";
    }
    svg += "</g>\n";
    // Axes frame, zero line, axis titles.
    svg += "<rect x=\"" + Number(kLeft) + "\" y=\"" + Number(kTop) + "\" width=\"" +
           Number(plotWidth) + "\" height=\"" + Number(plotHeight) +
           "\" fill=\"none\" stroke=\"#333\"/>\n";
    svg += "<line x1=\"" + Number(kLeft) + "\" y1=\"" + Number(py(0)) + "\" x2=\"" +
           Number(kLeft + plotWidth) + "\" y2=\"" + Number(py(0)) +
           "\" stroke=\"#000\" stroke-width=\"1.2\"/>\n";
    svg += "<line x1=\"" + Number(px(0)) + "\" y1=\"" + Number(kTop) + "\" x2=\"" + Number(px(0)) +
           "\" y2=\"" + Number(kTop + plotHeight) + "\" stroke=\"#999\" stroke-width=\"0.8\"/>\n";
    svg += "<text x=\"" + Number(kLeft + plotWidth / 2) + "\" y=\"" + Number(kHeight - 15) +
           "\" text-anchor=\"middle\">distance x (sample spacings)</text>\n";
    svg += "<text transform=\"translate(18 " + Number(kTop + plotHeight / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">kernel value (not normalised)</text>\n";

    // Curves, radius marks and legend.
    for (std::size_t i = 0; i < series.size(); ++i) {
        const PlotSeries &one = series[i];
        const std::string colour = kColours[i % (sizeof kColours / sizeof kColours[0])];
        std::string path;
        for (const auto &[x, y] : one.points) {
            path += (path.empty() ? "M" : " L") + Number(px(x)) + " " + Number(py(y));
        }
        svg += "<path d=\"" + path + "\" fill=\"none\" stroke=\"" + colour +
               "\" stroke-width=\"1.8\" stroke-linejoin=\"round\"/>\n";
        for (const double side : {-1.0, 1.0}) {
            const double x = px(side * one.radius);
            svg += "<line x1=\"" + Number(x) + "\" y1=\"" + Number(py(0) - 12) + "\" x2=\"" +
                   Number(x) + "\" y2=\"" + Number(py(0) + 12) + "\" stroke=\"" + colour +
                   "\" stroke-width=\"2\" stroke-dasharray=\"3 2\"/>\n";
            svg += "<circle cx=\"" + Number(x) + "\" cy=\"" + Number(py(0)) + "\" r=\"3\" fill=\"" +
                   colour + "\"/>\n";
        }
        const double legendY = kTop + 10 + 22.0 * static_cast<double>(i);
        const double legendX = kLeft + plotWidth + 16;
        svg += "<line x1=\"" + Number(legendX) + "\" y1=\"" + Number(legendY) + "\" x2=\"" +
               Number(legendX + 24) + "\" y2=\"" + Number(legendY) + "\" stroke=\"" + colour +
               "\" stroke-width=\"3\"/>\n";
        svg += "<text x=\"" + Number(legendX + 30) + "\" y=\"" + Number(legendY + 4) + "\">" +
               HtmlEscape(one.label) + "</text>\n";
    }
    const double noteY = kTop + 10 + 22.0 * static_cast<double>(series.size()) + 10;
    svg += "<text x=\"" + Number(kLeft + plotWidth + 16) + "\" y=\"" + Number(noteY) +
           "\" fill=\"#555\" font-size=\"11\">dashed marks: &#177;radius</text>\n";
    return svg + "</svg>\n";
}

} // namespace wfhost
