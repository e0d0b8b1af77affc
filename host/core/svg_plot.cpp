/*
 * Draws kernels as a standalone SVG chart, built up as one string. PlotKernels samples the kernels
 * over a common range and RenderKernelPlot assembles the document: FrameFor derives a PlotFrame
 * from the points, and the drawing helpers turn it and the series into markup, placing kernel
 * coordinates through px and py. Header opens the svg element and RenderKernelPlot closes it.
 * Later elements cover earlier ones, so the order is grid, axes, curves with their legend entries,
 * then the note.
 */
#include "svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "error.h"
#include "number_format.h"
#include "text_encoding.h"

namespace wfhost {
namespace {

// The margins leave a drawing area of 960 - 70 - 250 = 640 by 600 - 50 - 60 = 490 units.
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
    // The span must be positive, since log10 of 0 is not finite; FrameFor passes at least 1. A
    // span of 1.3 for 8 intervals gives raw 0.1625 and magnitude 0.1, so 1 * 0.1 is too small and
    // 0.2 is taken.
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
    // Enough decimals to tell neighbouring ticks apart: 0.5 needs 1, 0.05 needs 2. The small
    // subtraction keeps rounding noise in log10 from adding a digit for powers of ten such as 0.1.
    const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    char text[32];
    // Ticks come from repeated addition, so the one at zero can be a tiny remainder; it is printed
    // as plain 0 rather than as a negative zero.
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
    // Steps of 1/64 are exact in binary, so 0 and the whole numbers are hit exactly. An extent of
    // 2.5 gives 160 steps a side and 321 points.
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

namespace {

// The drawing area: the range and tick spacing of both axes, and the mapping
// from kernel coordinates to picture coordinates.
struct PlotFrame {
    double xMax = 1.0;
    double yMin = 0.0;
    double yMax = 1.0;
    double xStep = 1.0;
    double yStep = 1.0;
    double width = kWidth - kLeft - kRight;
    double height = kHeight - kTop - kBottom;

    // x runs symmetrically from -xMax to xMax: with xMax 2.5, -2.5 lands at 70, 0 at 390 and 2.5
    // at 710.
    double px(double x) const { return kLeft + (x + xMax) / (2.0 * xMax) * width; }
    // Flipped, because SVG's y grows downwards: yMax lands at 50 and yMin at 540.
    double py(double y) const { return kTop + (yMax - y) / (yMax - yMin) * height; }
};

// Axes wide enough for every point, rounded out to whole ticks. Throws Error
// for a value that is not finite.
PlotFrame FrameFor(const std::vector<PlotSeries> &series) {
    PlotFrame frame;
    for (const PlotSeries &one : series) {
        for (const auto &[x, y] : one.points) {
            // Checked before the comparisons, which would silently pass over a NaN.
            if (!std::isfinite(y)) {
                throw Error("kernel " + one.label + " is not finite at x = " + FormatDouble(x));
            }
            frame.xMax = std::max(frame.xMax, std::fabs(x));
            frame.yMin = std::min(frame.yMin, y);
            frame.yMax = std::max(frame.yMax, y);
        }
    }
    frame.yStep = NiceStep(frame.yMax - frame.yMin, 8.0);
    // The offsets leave some room past the extremes even when they fall on a tick. For values 0 to
    // 1 the step is 0.2, the floor of -0.25 gives yMin -0.2 and the ceiling of 5.1 gives yMax 1.2.
    // Since yMin starts at 0 or below, zero stays inside the frame, where Axes and Curve draw on
    // it.
    frame.yMin = std::floor(frame.yMin / frame.yStep - 0.25) * frame.yStep;
    frame.yMax = std::ceil(frame.yMax / frame.yStep + 0.1) * frame.yStep;
    const double xStep = NiceStep(2.0 * frame.xMax, 12.0);
    // Ticks are no finer than half a sample spacing: xMax 2.5 gives 0.5, xMax 3.5 gives 1. xMax
    // itself is not rounded.
    frame.xStep = xStep < 1.0 ? 0.5 : xStep;
    return frame;
}

// The tick positions of each axis.
std::vector<double> XTicks(const PlotFrame &frame) {
    std::vector<double> ticks;
    // Starts at the first multiple of the step inside the frame: -3 for xMax 3.5 and step 1. The
    // slack keeps the last tick when the additions overshoot slightly.
    for (double x = std::ceil(-frame.xMax / frame.xStep) * frame.xStep; x <= frame.xMax + 1e-9;
         x += frame.xStep) {
        ticks.push_back(x);
    }
    return ticks;
}

std::vector<double> YTicks(const PlotFrame &frame) {
    std::vector<double> ticks;
    for (double y = frame.yMin; y <= frame.yMax + frame.yStep * 1e-6; y += frame.yStep) {
        ticks.push_back(y);
    }
    return ticks;
}

// `attributes` start with a space, or are empty.
std::string Line(double x1, double y1, double x2, double y2, const std::string &attributes) {
    return "<line x1=\"" + Number(x1) + "\" y1=\"" + Number(y1) + "\" x2=\"" + Number(x2) +
           "\" y2=\"" + Number(y2) + "\"" + attributes + "/>\n";
}

// `content` goes in as markup, so callers escape free text; the radius note relies on this for its
// character reference.
std::string Text(double x, double y, const std::string &attributes, const std::string &content) {
    return "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\"" + attributes + ">" + content +
           "</text>\n";
}

std::string Header(const PlotFrame &frame, const std::string &title) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
           Number(kWidth) + "\" height=\"" + Number(kHeight) + "\" viewBox=\"0 0 " +
           Number(kWidth) + " " + Number(kHeight) +
           "\" font-family=\"sans-serif\" font-size=\"13\">\n"
           "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
           "<text x=\"" +
           Number(kLeft + frame.width / 2) + "\" y=\"28\" text-anchor=\"middle\" " +
           "font-size=\"17\">" + HtmlEscape(title) + "</text>\n";
}

// Grid lines, then tick marks with their labels.
std::string GridAndTicks(const PlotFrame &frame) {
    std::string svg = "<g stroke=\"#e4e4e4\" stroke-width=\"1\">\n";
    for (const double x : XTicks(frame)) {
        svg += Line(frame.px(x), frame.py(frame.yMax), frame.px(x), frame.py(frame.yMin), "");
    }
    for (const double y : YTicks(frame)) {
        svg += Line(frame.px(-frame.xMax), frame.py(y), frame.px(frame.xMax), frame.py(y), "");
    }
    svg += "</g>\n<g fill=\"#333\">\n";
    const double bottom = frame.py(frame.yMin);
    for (const double x : XTicks(frame)) {
        svg += Line(frame.px(x), bottom, frame.px(x), bottom + 5, " stroke=\"#333\"");
        svg += Text(frame.px(x), bottom + 20, " text-anchor=\"middle\"", TickLabel(x, frame.xStep));
    }
    for (const double y : YTicks(frame)) {
        svg += Line(kLeft - 5, frame.py(y), kLeft, frame.py(y), " stroke=\"#333\"");
        svg += Text(kLeft - 9, frame.py(y) + 4, " text-anchor=\"end\"", TickLabel(y, frame.yStep));
    }
    return svg + "</g>\n";
}

// The frame, the zero lines and the axis titles.
std::string Axes(const PlotFrame &frame) {
    std::string svg = "<rect x=\"" + Number(kLeft) + "\" y=\"" + Number(kTop) + "\" width=\"" +
                      Number(frame.width) + "\" height=\"" + Number(frame.height) +
                      "\" fill=\"none\" stroke=\"#333\"/>\n";
    svg += Line(kLeft, frame.py(0), kLeft + frame.width, frame.py(0),
                " stroke=\"#000\" stroke-width=\"1.2\"");
    svg += Line(frame.px(0), kTop, frame.px(0), kTop + frame.height,
                " stroke=\"#999\" stroke-width=\"0.8\"");
    svg += Text(kLeft + frame.width / 2, kHeight - 15, " text-anchor=\"middle\"",
                "distance x (sample spacings)");
    svg += "<text transform=\"translate(18 " + Number(kTop + frame.height / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">kernel value (not normalised)</text>\n";
    return svg;
}

// One kernel's curve and the marks at its radius on both sides.
std::string Curve(const PlotFrame &frame, const PlotSeries &one, const std::string &colour) {
    std::string path;
    for (const auto &[x, y] : one.points) {
        path += (path.empty() ? "M" : " L") + Number(frame.px(x)) + " " + Number(frame.py(y));
    }
    std::string svg = "<path d=\"" + path + "\" fill=\"none\" stroke=\"" + colour +
                      "\" stroke-width=\"1.8\" stroke-linejoin=\"round\"/>\n";
    for (const double side : {-1.0, 1.0}) {
        // FrameFor looks at the points alone, so the radius has to lie within their range for the
        // marks to stay inside the frame.
        const double x = frame.px(side * one.radius);
        svg += Line(x, frame.py(0) - 12, x, frame.py(0) + 12,
                    " stroke=\"" + colour + "\" stroke-width=\"2\" stroke-dasharray=\"3 2\"");
        svg += "<circle cx=\"" + Number(x) + "\" cy=\"" + Number(frame.py(0)) +
               "\" r=\"3\" fill=\"" + colour + "\"/>\n";
    }
    return svg;
}

// The legend entry of the series at `position`, in its colour.
std::string LegendEntry(const PlotFrame &frame, std::size_t position, const std::string &label,
                        const std::string &colour) {
    // Entries are 22 units apart from y = 60, so the fourth sits at 126.
    const double y = kTop + 10 + 22.0 * static_cast<double>(position);
    const double x = kLeft + frame.width + 16;
    return Line(x, y, x + 24, y, " stroke=\"" + colour + "\" stroke-width=\"3\"") +
           Text(x + 30, y + 4, "", HtmlEscape(label));
}

} // namespace

std::string RenderKernelPlot(const std::vector<PlotSeries> &series, const std::string &title) {
    if (series.empty()) {
        throw InternalError("nothing to plot");
    }
    const PlotFrame frame = FrameFor(series);
    std::string svg = Header(frame, title) + GridAndTicks(frame) + Axes(frame);
    for (std::size_t i = 0; i < series.size(); ++i) {
        // Colours repeat from the eleventh series on.
        const std::string colour = kColours[i % std::size(kColours)];
        svg += Curve(frame, series[i], colour);
        svg += LegendEntry(frame, i, series[i].label, colour);
    }
    const double noteY = kTop + 10 + 22.0 * static_cast<double>(series.size()) + 10;
    svg += Text(kLeft + frame.width + 16, noteY, " fill=\"#555\" font-size=\"11\"",
                "dashed marks: &#177;radius");
    return svg + "</svg>\n";
}

std::string PlotKernels(const std::vector<Kernel> &kernels, const std::string &title) {
    int widest = 1;
    for (const Kernel &kernel : kernels) {
        widest = std::max(widest, kernel.radius());
    }
    std::vector<PlotSeries> series;
    for (const Kernel &kernel : kernels) {
        // The widest radius plus half a spacing is used for each kernel, so the curves share one
        // range and their radius marks fall inside it. Radii 2 and 3 give 3.5, or 449 points each.
        // With no kernels the list stays empty and RenderKernelPlot throws.
        series.push_back(SampleForPlot(kernel, widest + 0.5));
    }
    return RenderKernelPlot(series, title);
}

} // namespace wfhost
