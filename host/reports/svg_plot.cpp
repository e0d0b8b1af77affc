#include "svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "error.h"
#include "number_format.h"
#include "text_encoding.h"

namespace wfhost {
namespace {

// The drawing area is the same in every graph; the picture grows to the
// right and downwards with the legend.
constexpr double kPlotWidth = 640;
constexpr double kPlotHeight = 490;
constexpr double kLeft = 70;
constexpr double kTop = 50;
constexpr double kBottom = 60;
constexpr double kMinLegendWidth = 180;
// Legend rows; closer together when there are many.
constexpr double kLegendRow = 22;
constexpr double kDenseLegendRow = 16;
constexpr std::size_t kDenseLegendFrom = 20;
// Average advance of one display column of 13-pixel sans-serif text, with
// room to spare: what the legend's width is reckoned from.
constexpr double kColumnWidth = 7.6;
// Curves in x are drawn through points this many to a sample spacing.
constexpr double kCurveSamplesPerUnit = 64.0;

constexpr const char *kPalette[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e",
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

// As many decimals as the step needs: 0.25 takes two.
std::string TickLabel(double value, double step) {
    int decimals = 0;
    for (double scaled = step; decimals < 6 && std::fabs(scaled - std::round(scaled)) > 1e-9;
         scaled *= 10.0) {
        ++decimals;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals,
                  std::fabs(value) < step * 1e-6 ? 0.0 : value);
    return text;
}

std::string Hex(double r, double g, double b) {
    char text[8];
    const auto channel = [](double v) {
        return static_cast<unsigned>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
    };
    std::snprintf(text, sizeof text, "#%02x%02x%02x", channel(r), channel(g), channel(b));
    return text;
}

// HSL to RGB, hue in degrees: each channel n (0 red, 8 green, 4 blue) is
// lightness less the chroma shaped by where the hue falls on a 12-step wheel.
std::string HslColour(double hue, double saturation, double lightness) {
    const double chroma = saturation * std::min(lightness, 1.0 - lightness);
    const auto channel = [&](double n) {
        const double k = std::fmod(n + hue / 30.0, 12.0);
        return lightness - chroma * std::max(-1.0, std::min({k - 3.0, 9.0 - k, 1.0}));
    };
    return Hex(channel(0.0), channel(8.0), channel(4.0));
}

// The drawing area: the range and tick spacing of both axes, the mapping
// from graph coordinates to picture coordinates, and the picture's size.
struct PlotFrame {
    double xMin = -1.0;
    double xMax = 1.0;
    double yMin = 0.0;
    double yMax = 1.0;
    double xStep = 1.0;
    double yStep = 1.0;
    double width = kPlotWidth;
    double height = kPlotHeight;
    double pictureWidth = kLeft + kPlotWidth + kMinLegendWidth;
    double pictureHeight = kTop + kPlotHeight + kBottom;
    double legendRow = kLegendRow;

    double px(double x) const { return kLeft + (x - xMin) / (xMax - xMin) * width; }
    double py(double y) const { return kTop + (yMax - y) / (yMax - yMin) * height; }
    double legendX() const { return kLeft + width + 16; }
    double legendY(std::size_t position) const {
        return kTop + 10 + legendRow * static_cast<double>(position);
    }
};

// The y range of every point and of the layout's yInclude, rounded out to
// whole ticks (or quarter ticks without a margin). Throws Error for a value
// that is not finite.
void FitYAxis(PlotFrame &frame, const std::vector<PlotSeries> &series, const PlotLayout &layout) {
    frame.yMin = 0.0;
    frame.yMax = layout.yInclude.empty() ? 1.0 : layout.yInclude.front();
    for (const double y : layout.yInclude) {
        frame.yMin = std::min(frame.yMin, y);
        frame.yMax = std::max(frame.yMax, y);
    }
    for (const PlotSeries &one : series) {
        for (const auto &[x, y] : one.points) {
            if (!std::isfinite(y)) {
                throw Error("kernel " + one.label + " is not finite at x = " + FormatDouble(x));
            }
            frame.yMin = std::min(frame.yMin, y);
            frame.yMax = std::max(frame.yMax, y);
        }
    }
    frame.yStep = NiceStep(frame.yMax - frame.yMin, 8.0);
    if (layout.yMargin) {
        frame.yMin = std::floor(frame.yMin / frame.yStep - 0.25) * frame.yStep;
        frame.yMax = std::ceil(frame.yMax / frame.yStep + 0.1) * frame.yStep;
    } else {
        // The axis ends at the next quarter tick past the data: a response
        // a little above 0 dB gets a little room, not a whole tick.
        const double quarter = frame.yStep / 4.0;
        frame.yMin = std::floor(frame.yMin / quarter + 1e-9) * quarter;
        frame.yMax = std::ceil(frame.yMax / quarter - 1e-9) * quarter;
    }
}

// A picture big enough for the legend beside the plot and below its top.
void FitLegend(PlotFrame &frame, const std::vector<PlotSeries> &series) {
    std::size_t widestLabel = 0;
    for (const PlotSeries &one : series) {
        widestLabel = std::max(widestLabel, DisplayWidth(one.label));
    }
    frame.legendRow = series.size() >= kDenseLegendFrom ? kDenseLegendRow : kLegendRow;
    const double legendWidth =
        std::max(kMinLegendWidth, 16 + 30 + kColumnWidth * static_cast<double>(widestLabel) + 16);
    frame.pictureWidth = kLeft + frame.width + legendWidth;
    // The legend, then its note, then a margin.
    const double legendBottom = frame.legendY(series.size()) + 10 + 20;
    frame.pictureHeight = std::max(kTop + frame.height + kBottom, legendBottom);
}

// Axes wide enough for every point, rounded out to whole ticks, and a
// picture big enough for the legend. Throws Error for a value that is not
// finite.
PlotFrame FrameFor(const std::vector<PlotSeries> &series, const PlotLayout &layout) {
    PlotFrame frame;
    frame.xMin = layout.xMin;
    frame.xMax = layout.xMax;
    const double xStep = NiceStep(frame.xMax - frame.xMin, 12.0);
    frame.xStep = layout.xStep.value_or(xStep < 1.0 ? 0.5 : xStep);
    FitYAxis(frame, series, layout);
    FitLegend(frame, series);
    return frame;
}

// The tick positions of each axis.
std::vector<double> XTicks(const PlotFrame &frame) {
    std::vector<double> ticks;
    for (double x = std::ceil(frame.xMin / frame.xStep - 1e-9) * frame.xStep;
         x <= frame.xMax + 1e-9; x += frame.xStep) {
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

std::string Text(double x, double y, const std::string &attributes, const std::string &content) {
    return "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\"" + attributes + ">" + content +
           "</text>\n";
}

std::string Header(const PlotFrame &frame, const std::string &title) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
           Number(frame.pictureWidth) + "\" height=\"" + Number(frame.pictureHeight) +
           "\" viewBox=\"0 0 " + Number(frame.pictureWidth) + " " + Number(frame.pictureHeight) +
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
        svg += Line(frame.px(frame.xMin), frame.py(y), frame.px(frame.xMax), frame.py(y), "");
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

// The frame, the zero lines where they fall inside it, and the axis titles.
std::string Axes(const PlotFrame &frame, const PlotLayout &layout) {
    std::string svg = "<rect x=\"" + Number(kLeft) + "\" y=\"" + Number(kTop) + "\" width=\"" +
                      Number(frame.width) + "\" height=\"" + Number(frame.height) +
                      "\" fill=\"none\" stroke=\"#333\"/>\n";
    if (frame.yMin < 0.0 && frame.yMax > 0.0) {
        svg += Line(kLeft, frame.py(0), kLeft + frame.width, frame.py(0),
                    " stroke=\"#000\" stroke-width=\"1.2\"");
    }
    if (frame.xMin < 0.0 && frame.xMax > 0.0) {
        svg += Line(frame.px(0), kTop, frame.px(0), kTop + frame.height,
                    " stroke=\"#999\" stroke-width=\"0.8\"");
    }
    svg += Text(kLeft + frame.width / 2, kTop + frame.height + kBottom - 15,
                " text-anchor=\"middle\"", HtmlEscape(layout.xTitle));
    svg += "<text transform=\"translate(18 " + Number(kTop + frame.height / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">" + HtmlEscape(layout.yTitle) + "</text>\n";
    return svg;
}

// Reference lines, dashed, each labelled at its end inside the frame.
std::string Guides(const PlotFrame &frame, const PlotLayout &layout) {
    std::string svg;
    for (const PlotGuide &guide : layout.guides) {
        const std::string style = " stroke=\"#555\" stroke-width=\"1\" stroke-dasharray=\"6 4\"";
        if (guide.vertical) {
            const double x = frame.px(guide.at);
            svg += Line(x, kTop, x, kTop + frame.height, style);
            svg += Text(x + 4, kTop + 14, " fill=\"#333\"", HtmlEscape(guide.label));
        } else {
            const double y = frame.py(guide.at);
            svg += Line(kLeft, y, kLeft + frame.width, y, style);
            svg += Text(kLeft + frame.width - 4, y - 4, " fill=\"#333\" text-anchor=\"end\"",
                        HtmlEscape(guide.label));
        }
    }
    return svg;
}

// One curve and its marks on the zero line.
std::string Curve(const PlotFrame &frame, const PlotSeries &one, const std::string &colour) {
    std::string path;
    for (const auto &[x, y] : one.points) {
        path += (path.empty() ? "M" : " L") + Number(frame.px(x)) + " " + Number(frame.py(y));
    }
    std::string svg = "<path d=\"" + path + "\" fill=\"none\" stroke=\"" + colour +
                      "\" stroke-width=\"1.8\" stroke-linejoin=\"round\"/>\n";
    for (const double mark : one.marks) {
        const double x = frame.px(mark);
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
    const double y = frame.legendY(position);
    const double x = frame.legendX();
    return Line(x, y, x + 24, y, " stroke=\"" + colour + "\" stroke-width=\"3\"") +
           Text(x + 30, y + 4, "", HtmlEscape(label));
}

// (x, f(x)) from -extent to extent in steps of 1/kCurveSamplesPerUnit.
template <typename F>
std::vector<std::pair<double, double>> SampledCurve(double extent, const F &f) {
    std::vector<std::pair<double, double>> points;
    const auto steps = static_cast<long>(std::ceil(extent * kCurveSamplesPerUnit));
    for (long i = -steps; i <= steps; ++i) {
        const double x = static_cast<double>(i) / kCurveSamplesPerUnit;
        points.emplace_back(x, f(x));
    }
    return points;
}

// Half a sample past the widest radius of the kernels that `kernelOf`
// finds in `items`: how far x goes.
template <typename Items, typename KernelOf>
double PlotExtent(const Items &items, const KernelOf &kernelOf) {
    int widest = 1;
    for (const auto &item : items) {
        widest = std::max(widest, kernelOf(item).radius());
    }
    return widest + 0.5;
}

} // namespace

std::vector<std::string> PlotColours(std::size_t count) {
    std::vector<std::string> colours;
    std::set<std::string> used;
    constexpr double kGoldenAngle = 137.50776405003785;
    constexpr double kLightness[] = {0.40, 0.52, 0.30};
    for (std::size_t i = 0; colours.size() < count; ++i) {
        std::string colour;
        if (i < std::size(kPalette)) {
            colour = kPalette[i];
        } else {
            const std::size_t k = i - std::size(kPalette);
            colour = HslColour(std::fmod(20.0 + kGoldenAngle * static_cast<double>(k), 360.0), 0.75,
                               kLightness[k % std::size(kLightness)]);
        }
        if (used.insert(colour).second) {
            colours.push_back(colour);
        }
    }
    return colours;
}

std::string RenderPlot(const std::vector<PlotSeries> &series, const PlotLayout &layout) {
    if (series.empty()) {
        throw InternalError("nothing to plot");
    }
    const PlotFrame frame = FrameFor(series, layout);
    const std::vector<std::string> colours = PlotColours(series.size());
    std::string svg = Header(frame, layout.title) + GridAndTicks(frame) + Axes(frame, layout) +
                      Guides(frame, layout);
    for (std::size_t i = 0; i < series.size(); ++i) {
        svg += Curve(frame, series[i], colours[i]);
        svg += LegendEntry(frame, i, series[i].label, colours[i]);
    }
    if (!layout.note.empty()) {
        svg += Text(frame.legendX(), frame.legendY(series.size()) + 10,
                    " fill=\"#555\" font-size=\"11\"", layout.note);
    }
    return svg + "</svg>\n";
}

std::string DescribeKernel(const ResamplingKernel &kernel) {
    std::string text = kernel.name();
    if (kernel.hasParam()) {
        const std::optional<std::string> label = ParamLabel(kernel.record());
        text += ", " + (label ? ParamCaption(*label) : "p") + " " + std::to_string(kernel.param());
    }
    return text + ", support ±" + std::to_string(kernel.radius());
}

PlotSeries SampleForPlot(const ResamplingKernel &kernel, double extent) {
    PlotSeries series;
    series.label = DescribeKernel(kernel);
    series.marks = {-static_cast<double>(kernel.radius()), static_cast<double>(kernel.radius())};
    series.points = SampledCurve(extent, [&](double x) { return kernel(x); });
    return series;
}

PlotSeries ResponseSeries(const ResamplingKernel &kernel, const std::vector<double> &response) {
    PlotSeries series;
    series.label = DescribeKernel(kernel);
    for (std::size_t j = 0; j < response.size(); ++j) {
        const double magnitude = std::fabs(response[j]);
        const double db = magnitude > 0.0 ? 20.0 * std::log10(magnitude) : kResponseFloorDb;
        series.points.emplace_back(static_cast<double>(j) * kResponseStep,
                                   std::max(db, kResponseFloorDb));
    }
    return series;
}

PlotSeries StepSeries(const KernelIntegrals &integrals, double extent) {
    PlotSeries series;
    series.label = DescribeKernel(integrals.kernel());
    series.points = SampledCurve(extent, [&](double x) { return integrals.step(x); });
    return series;
}

std::string PlotKernels(const std::vector<ResamplingKernel> &kernels, const std::string &title) {
    const double extent = PlotExtent(
        kernels, [](const ResamplingKernel &kernel) -> const ResamplingKernel & { return kernel; });
    std::vector<PlotSeries> series;
    for (const ResamplingKernel &kernel : kernels) {
        series.push_back(SampleForPlot(kernel, extent));
    }
    PlotLayout layout;
    layout.title = title;
    layout.xTitle = "distance x (sample spacings)";
    layout.yTitle = "kernel value (not normalised)";
    layout.xMin = -extent;
    layout.xMax = extent;
    layout.yInclude = {0.0, 1.0};
    layout.note = "dashed marks: &#177;radius";
    return RenderPlot(series, layout);
}

std::string PlotResponses(const std::vector<PlotSeries> &responses, const std::string &title) {
    PlotLayout layout;
    layout.title = title;
    layout.xTitle = "frequency f (cycles per sample)";
    layout.yTitle = "|H(f)| (dB)";
    layout.xMin = 0.0;
    layout.xMax = (kResponseSamples - 1) * kResponseStep;
    layout.xStep = 0.25;
    layout.yInclude = {kResponseFloorDb, 0.0};
    layout.yMargin = false;
    layout.guides = {{true, kNyquist, "Nyquist"}, {false, -3.0103, "-3 dB"}};
    layout.note = "held at " + TickLabel(kResponseFloorDb, 1.0) + " dB below";
    return RenderPlot(responses, layout);
}

std::string PlotSteps(const std::vector<KernelIntegrals> &integrals, const std::string &title) {
    const double extent =
        PlotExtent(integrals, [](const KernelIntegrals &one) -> const ResamplingKernel & {
            return one.kernel();
        });
    std::vector<PlotSeries> steps;
    for (const KernelIntegrals &one : integrals) {
        steps.push_back(StepSeries(one, extent));
    }
    PlotLayout layout;
    layout.title = title;
    layout.xTitle = "distance x from the edge (sample spacings)";
    layout.yTitle = "step response s(x)";
    layout.xMin = -extent;
    layout.xMax = extent;
    layout.yInclude = {0.0, 1.0};
    layout.guides = {{false, 1.0, "1"}, {false, 0.9, "90%"}, {false, 0.1, "10%"}};
    return RenderPlot(steps, layout);
}

} // namespace wfhost
