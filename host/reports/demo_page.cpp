#include "demo_page.h"

#include <algorithm>
#include <cmath>

#include "number_format.h"
#include "svg_plot.h"
#include "text_encoding.h"

namespace wfhost {
namespace {

std::string Times(int a, int b) {
    return std::to_string(a) + "&times;" + std::to_string(b);
}

std::string Pixels(double value) {
    return FormatShort(value, 6) + "px";
}

// Two significant digits of a share, as a percentage: "7.3%", "0.30%".
std::string Percent(double share) {
    return share == 0.0 ? "0%" : FormatSignificant(100.0 * share, 2) + "%";
}

// "Lanczos" in bold, then "半径 (radius) 3" for an entry with a parameter.
std::string KernelCaption(const ResamplingKernel &kernel) {
    std::string html = "<b>" + HtmlEscape(kernel.name()) + "</b>";
    if (kernel.hasParam()) {
        const std::string label = ParamLabel(kernel.record()).value_or("p");
        const std::optional<std::string> meaning = ParamMeaning(label);
        html += " " + HtmlEscape(label) + (meaning ? " (" + HtmlEscape(*meaning) + ")" : "") + " " +
                std::to_string(kernel.param());
    }
    return html;
}

// A figure on which kernels are ranked, and the words for its two ends.
struct Criterion {
    double KernelAnalysis::*figure;
    const char *least;
    const char *most;
    const char *none; // said instead of `least` when the least is 0
};

constexpr Criterion kCriteria[] = {
    {&KernelAnalysis::rise10To90, "sharpest", "softest", "sharpest"},
    {&KernelAnalysis::overshoot, "least ringing", "most ringing", "no ringing"},
    {&KernelAnalysis::stopbandLeakage, "least aliasing", "most aliasing", "no aliasing"},
};

std::string Superlatives(const std::vector<DemoResult> &results, const KernelAnalysis &own) {
    std::vector<std::string> words;
    for (const Criterion &criterion : kCriteria) {
        const auto value = [&](const DemoResult &r) { return r.analysis.*criterion.figure; };
        const auto [low, high] = std::minmax_element(
            results.begin(), results.end(),
            [&](const DemoResult &a, const DemoResult &b) { return value(a) < value(b); });
        const double least = value(*low);
        const double most = value(*high);
        if (least == most) {
            continue;
        }
        if (own.*criterion.figure == least) {
            words.emplace_back(least == 0.0 ? criterion.none : criterion.least);
        } else if (own.*criterion.figure == most) {
            words.emplace_back(criterion.most);
        }
    }
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
    }
    return text;
}

std::string Details(const KernelAnalysis &a) {
    std::string text = "an edge rises over " + FormatSignificant(a.rise10To90, 3) + " px with " +
                       Percent(a.overshoot) + " overshoot; " + Percent(a.stopbandLeakage) +
                       " of its response lies above Nyquist";
    if (!a.interpolating) {
        text += "; it does not interpolate, so it blurs even at the same size";
    }
    if (a.flatFieldRipple >= 1e-3) {
        text += "; unless the host normalises its taps, a flat field ripples by " +
                Percent(a.flatFieldRipple);
    }
    return text + ".";
}

std::string Capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    }
    return text;
}

// A square region of one picture, magnified without smoothing.
struct CropView {
    const char *title;
    const char *note;
    bool enlarged; // from the enlarged crop, else from the reduced picture
    int x, y, size;
    int zoom;
};

// Four regions of the reduced picture, one in each test region (the middle
// of each quarter, narrow enough that eight columns fit a laptop's window),
// then the enlargement whole and its middle in detail.
std::vector<CropView> CropViews(const DemoSetup &setup) {
    const int half = setup.reducedSize / 2;
    const int region = half * 5 / 6;
    const int inset = (half - region) / 2;
    const int far = half + inset;
    const int enlargedSize = setup.cropSize * setup.enlargeFactor;
    const int detail = region;
    const int detailAt = enlargedSize / 2 - detail / 2;
    return {
        {"Reduced: zone plate",
         "Rings that should fade to an even grey towards the corners: any moir&eacute; there is "
         "aliasing that the kernel let through.",
         false, inset, inset, region, 4},
        {"Reduced: edges",
         "Sharp coloured edges and a checkerboard: look for halos (ringing) and for softness.",
         false, far, inset, region, 4},
        {"Reduced: fine lines",
         "Lines 2 to 8 pixels apart: which spacings survive, and which turn into false "
         "patterns.",
         false, inset, far, region, 4},
        {"Reduced: diagonals", "One-pixel diagonals: jagged steps and broken lines.", false, far,
         far, region, 4},
        {"Enlarged: where the regions meet",
         "The central crop enlarged by the kernel alone, shown one to one.", true, 0, 0,
         enlargedSize, 1},
        {"Enlarged: detail",
         "The middle of the enlargement, each output pixel shown as a 4&times;4 block: halos "
         "and steps at the scale of single pixels.",
         true, detailAt, detailAt, detail, 4},
    };
}

// One picture's region as a figure: a window onto the picture drawn at
// `zoom` times its size.
std::string ViewFigure(const std::string &file, int imageSize, double x, double y, double size,
                       double zoom, const std::string &alt, const std::string &caption) {
    const bool whole = zoom == std::floor(zoom);
    return "<figure><div class=\"view\" style=\"width:" + Pixels(size * zoom) +
           ";height:" + Pixels(size * zoom) + "\"><img src=\"" + HtmlEscape(file) + "\" alt=\"" +
           HtmlEscape(alt) + "\"" + (whole ? "" : " class=\"smooth\"") +
           " style=\"width:" + Pixels(imageSize * zoom) + ";height:" + Pixels(imageSize * zoom) +
           ";left:" + Pixels(-x * zoom) + ";top:" + Pixels(-y * zoom) + "\"></div><figcaption>" +
           caption + "</figcaption></figure>\n";
}

std::string CropSection(const CropView &view, const std::vector<DemoResult> &results,
                        const DemoSetup &setup) {
    // The source column shows the same region of what the kernels started
    // from, drawn at the same size on screen.
    const double toSource = view.enlarged ? 1.0 / setup.enlargeFactor
                                          : static_cast<double>(setup.pictureSize) /
                                                static_cast<double>(setup.reducedSize);
    const std::string &sourceFile = view.enlarged ? setup.sourceCrop : setup.source;
    const int sourceSize = view.enlarged ? setup.cropSize : setup.pictureSize;
    const int imageSize = view.enlarged ? setup.cropSize * setup.enlargeFactor : setup.reducedSize;
    const double sourceZoom = view.zoom / toSource;
    std::string html = "<section class=\"crop\">\n<h3>" + std::string(view.title) + "</h3>\n<p>" +
                       view.note + "</p>\n<div class=\"strip\">\n";
    html += ViewFigure(sourceFile, sourceSize, view.x * toSource, view.y * toSource,
                       view.size * toSource, sourceZoom, "source",
                       "<b>source</b> " + FormatShort(sourceZoom, 3) + "&times;");
    for (const DemoResult &result : results) {
        const std::string &file = view.enlarged ? result.enlarged : result.reduced;
        html +=
            ViewFigure(file, imageSize, view.x, view.y, view.size, view.zoom,
                       result.kernel->label() + ": " + view.title, KernelCaption(*result.kernel));
    }
    return html + "</div>\n</section>\n";
}

constexpr const char *kStyle = R"(<style>
body { font-family: system-ui, sans-serif; margin: 1.5rem; color: #222; line-height: 1.4; }
h1 { margin: 0 0 .3rem; }
h2 { margin-top: 2rem; border-bottom: 1px solid #ddd; }
h3 { margin: 1.2rem 0 .2rem; }
p { max-width: 60rem; }
nav a { margin-right: 1.2rem; }
ul.guide { list-style: none; padding: 0; display: grid; gap: .5rem 2rem;
  grid-template-columns: repeat(auto-fill, minmax(26rem, 1fr)); }
ul.guide li { border-left: 4px solid #9ab; padding-left: .6rem; }
.scroll { overflow-x: auto; }
table.analysis { border-collapse: collapse; font-variant-numeric: tabular-nums; }
table.analysis th, table.analysis td { padding: 3px 10px; border-bottom: 1px solid #ddd;
  text-align: right; white-space: nowrap; }
table.analysis th:first-child, table.analysis td:first-child { text-align: left; }
table.analysis abbr { text-decoration: none; border-bottom: 1px dotted #888; cursor: help; }
.plots { display: flex; flex-wrap: wrap; gap: 1rem; }
.plots a { flex: 1 1 30rem; min-width: 0; max-width: 60rem; }
.plots img { width: 100%; height: auto; border: 1px solid #ddd; }
.strip { display: flex; flex-wrap: wrap; gap: .8rem 1rem; }
.strip figure { margin: 0; width: min-content; }
.view { position: relative; overflow: hidden; outline: 1px solid #ccc; }
.view img { position: absolute; max-width: none; image-rendering: pixelated; }
.view img.smooth { image-rendering: auto; }
figcaption { font-size: .85rem; margin-top: .2rem; }
dl.columns dt { font-weight: bold; }
.swatch { display: inline-block; width: .8em; height: .8em; margin-right: .4em;
  vertical-align: -.05em; border-radius: 2px; }
</style>
)";

std::string Head(const std::string &title) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
           HtmlEscape(title) + "</title>\n" + kStyle + "</head>\n<body>\n";
}

std::string ColumnMeanings() {
    std::string html = "<dl class=\"columns\">\n";
    for (const FigureColumn &column : kFigureColumns) {
        html += "<dt>" + HtmlEscape(column.heading) + " (" + HtmlEscape(column.name) +
                ")</dt><dd>" + HtmlEscape(column.meaning) + "</dd>\n";
    }
    return html + "</dl>\n";
}

} // namespace

std::vector<std::string> KernelGuides(const std::vector<DemoResult> &results) {
    std::vector<std::string> guides;
    for (const DemoResult &result : results) {
        const std::string ranks = Superlatives(results, result.analysis);
        const std::string details = Details(result.analysis);
        guides.push_back(ranks.empty() ? Capitalised(details)
                                       : Capitalised(ranks) + ": " + details);
    }
    return guides;
}

std::string AnalysisTableHtml(const std::vector<DemoResult> &results) {
    std::string html =
        "<div class=\"scroll\"><table class=\"analysis\">\n<thead><tr><th>kernel</th>";
    for (const FigureColumn &column : kFigureColumns) {
        html += "<th><abbr title=\"" +
                HtmlEscape(std::string(column.name) + ": " + column.meaning) + "\">" +
                HtmlEscape(column.heading) + "</abbr></th>";
    }
    html += "</tr></thead>\n<tbody>\n";
    const std::vector<std::string> colours = PlotColours(results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        const DemoResult &result = results[i];
        html += "<tr><td><span class=\"swatch\" style=\"background:" + colours[i] + "\"></span>" +
                KernelCaption(*result.kernel) + "</td>";
        for (const std::string &cell : FigureCells(result.analysis)) {
            html += "<td>" + HtmlEscape(cell) + "</td>";
        }
        html += "</tr>\n";
    }
    return html + "</tbody>\n</table></div>\n";
}

namespace {

std::string Introduction(const DemoSetup &setup) {
    return "<h1>Choosing a window function</h1>\n<p>The kernels of <b>" +
           HtmlEscape(setup.pluginName) +
           "</b>, each at its default parameter: what they measure, and what they do to a " +
           Times(setup.pictureSize, setup.pictureSize) +
           " test picture (zone plate, sharp edges, fine lines, diagonals) reduced to " +
           Times(setup.reducedSize, setup.reducedSize) + " and to its central " +
           Times(setup.cropSize, setup.cropSize) + " pixels enlarged " +
           std::to_string(setup.enlargeFactor) +
           " times.</p>\n"
           "<nav><a href=\"#guide\">Which one?</a><a href=\"#figures\">Figures</a>"
           "<a href=\"#plots\">Plots</a><a href=\"#reduced\">Reduced</a>"
           "<a href=\"#enlarged\">Enlarged</a></nav>\n";
}

// One line per kernel, in its colour.
std::string GuideSection(const std::vector<DemoResult> &results) {
    std::string html = "<h2 id=\"guide\">Which one?</h2>\n<p>What sets each kernel apart here, "
                       "from the figures below. Each keeps its colour in the table and the "
                       "plots.</p>\n<ul class=\"guide\">\n";
    const std::vector<std::string> guides = KernelGuides(results);
    const std::vector<std::string> colours = PlotColours(results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        html += "<li style=\"border-left-color:" + colours[i] + "\">" +
                KernelCaption(*results[i].kernel) + " &mdash; " + HtmlEscape(guides[i]) + "</li>\n";
    }
    return html + "</ul>\n";
}

std::string FiguresSection(const std::vector<DemoResult> &results, const DemoSetup &setup) {
    return "<h2 id=\"figures\">Figures</h2>\n<p>Hover over a heading for what it measures, or "
           "open <a href=\"" +
           HtmlEscape(setup.analysisPage) +
           "\">the table on its own</a>. Smaller rise: sharper. Smaller overshoot: less "
           "ringing. Smaller leakage: less aliasing. A ripple above 0 shows only in hosts "
           "that do not normalise their taps.</p>\n" +
           AnalysisTableHtml(results);
}

std::string PlotsSection(const DemoSetup &setup) {
    std::string html = "<h2 id=\"plots\">Plots</h2>\n<div class=\"plots\">\n";
    for (const auto &[file, alt] : {std::pair{setup.kernelPlot, "the kernels"},
                                    {setup.responsePlot, "frequency responses in dB"},
                                    {setup.stepPlot, "step responses"}}) {
        html += "<a href=\"" + HtmlEscape(file) + "\"><img src=\"" + HtmlEscape(file) +
                "\" alt=\"" + alt + "\"></a>\n";
    }
    return html + "</div>\n";
}

// The crops of the reduced picture, then those of the enlargement.
std::string CropSections(const std::vector<DemoResult> &results, const DemoSetup &setup) {
    bool enlargedSeen = false;
    std::string html = "<h2 id=\"reduced\">Reduced</h2>\n";
    for (const CropView &view : CropViews(setup)) {
        if (view.enlarged && !enlargedSeen) {
            html += "<h2 id=\"enlarged\">Enlarged</h2>\n";
            enlargedSeen = true;
        }
        html += CropSection(view, results, setup);
    }
    return html;
}

} // namespace

std::string AnalysisPage(const std::vector<DemoResult> &results, const DemoSetup &setup) {
    return Head("Kernel figures of " + setup.pluginName) + "<h1>Kernel figures of " +
           HtmlEscape(setup.pluginName) +
           "</h1>\n<p>Every catalogue entry at its default parameter, measured from its "
           "evaluate operation alone (the same figures as <code>wfhost analyse</code>). H(f) is "
           "the frequency response, in cycles per sample, normalised by the area; the step "
           "response is the integral of the kernel up to x over the area.</p>\n" +
           AnalysisTableHtml(results) + ColumnMeanings() + "</body>\n</html>\n";
}

std::string DemoPage(const std::vector<DemoResult> &results, const DemoSetup &setup) {
    return Head("Choosing a window function: " + setup.pluginName) + Introduction(setup) +
           GuideSection(results) + FiguresSection(results, setup) + PlotsSection(setup) +
           CropSections(results, setup) + "</body>\n</html>\n";
}

} // namespace wfhost
