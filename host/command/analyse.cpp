/*
 * Runs the analyse command: it parses the arguments, opens the plug-in, picks kernels from its
 * catalogue, analyses each one and prints a table or JSON. Both printers work from the same rows,
 * which pair a label and a computed analysis with a pointer to the kernel. The whole output is
 * built as one string before any of it is written, so an exception during the analysis leaves
 * standard output empty.
 */
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "analysis.h"
#include "commands.h"
#include "error.h"
#include "number_format.h"
#include "options.h"
#include "resampling_kernel.h"
#include "text_encoding.h"
#include "text_table.h"

namespace wfhost {
namespace {

// Printed by --help as it stands, without rewrapping, so the line breaks belong to the text. The
// names in parentheses are the keys that PrintJson writes; renaming one means changing both
// places.
constexpr const char *kSummary =
    "Measures what each named kernel (every catalogue entry at its default when\n"
    "none is named) does to a picture, from its evaluate operation alone. The\n"
    "table's columns, with their names in --json:\n"
    "  area        integral of k(x) dx over the support (area)\n"
    "  interp      k(0) = 1 and k(n) = 0 at every other integer n, within 1e-12\n"
    "              (interpolating)\n"
    "  ripple      max over phases t of |sum_n k(n - t) / area - 1|: how much a host\n"
    "              that does not normalise its taps modulates a flat picture\n"
    "              (flat_field_ripple)\n"
    "  -3dB, -6dB  first frequency f, in cycles per sample, where |H(f)| falls to\n"
    "              1/sqrt(2) and to 1/2 (half_power_frequency,\n"
    "              half_amplitude_frequency); H(f) is the integral of\n"
    "              k(x) cos(2 pi f x) dx over the area; '-' when |H| stays above\n"
    "              up to f = 8\n"
    "  H(0.5)      the response at the Nyquist frequency (response_at_nyquist)\n"
    "  leakage     share of the integral of H^2 over f > 0 that lies above 0.5:\n"
    "              aliasing that passes on enlargement (stopband_leakage)\n"
    "  overshoot   max of s(x) - 1, where s(x), the step response, is the integral\n"
    "              of k up to x over the area: ringing past an edge (overshoot)\n"
    "  undershoot  max of -s(x): ringing before an edge (undershoot)\n"
    "  rise        distance from s = 0.1 to s = 0.9 in samples: blur (rise_10_90)\n"
    "--json adds H(f) sampled from 0 to 2 in steps of 1/256 (response).\n"
    "\n"
    "Method: composite 12-point Gauss-Legendre quadrature on panels of 1/8 sample\n"
    "across the support, with panel edges on every integer distance, where\n"
    "piecewise kernels change piece and the support ends (a kernel is taken to\n"
    "be smooth between integers); the integral of H^2 over all f by Parseval's\n"
    "theorem; levels and extremes found on a grid and refined by bisection and\n"
    "golden-section search. Against closed forms (the responses of Bilinear and\n"
    "the cubic B-spline, the Gaussian's figures, the areas of every interpolating\n"
    "kernel, the cubics' overshoots) every figure agrees to within 1e-14, far\n"
    "beyond the 4 significant digits the table shows; --json prints them in full.\n"
    "Ripple, leakage, overshoot and undershoot below 1e-12 are given as 0.";

// `kernel` is borrowed and not owned: the kernels have to outlive the rows and must not move while
// rows point at them.
struct Row {
    std::string label;
    const ResamplingKernel *kernel;
    KernelAnalysis analysis;
};

// The headings come from kFigureColumns and the values from FigureCells, joined by position alone,
// so both have to list the figures in the same order.
std::string PrintTable(const std::vector<Row> &rows) {
    std::vector<std::vector<std::string>> cells(1, {"kernel"});
    for (const FigureColumn &column : kFigureColumns) {
        cells[0].emplace_back(column.heading);
    }
    for (const Row &row : rows) {
        cells.push_back({row.label});
        for (std::string &cell : FigureCells(row.analysis)) {
            cells.back().push_back(std::move(cell));
        }
    }
    // Figures line up on the right and the kernel's label on the left. The alignment list is sized
    // from the heading row, so a new figure column is right-aligned without a change here.
    std::vector<Align> align(cells[0].size(), Align::Right);
    align[0] = Align::Left;
    return AlignColumns(cells, align);
}

std::string Json(double value) {
    return FormatDouble(value);
}

// An absent figure becomes a JSON null, so its key is still there for a reader. The dereferenced
// value is a plain double and picks the overload above.
std::string Json(const std::optional<double> &value) {
    return value ? Json(*value) : "null";
}

// Writes the JSON by hand, one object per kernel. Strings go through JsonQuote, whereas numbers,
// booleans and nulls stay unquoted. With no rows the result is still a valid empty array.
std::string PrintJson(const std::vector<Row> &rows) {
    std::string text = "[\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row &row = rows[i];
        const KernelAnalysis &a = row.analysis;
        text += "  {\"kernel\": " + JsonQuote(row.label) +
                ", \"name\": " + JsonQuote(row.kernel->name()) + ", \"parameter\": " +
                (row.kernel->hasParam() ? std::to_string(row.kernel->param()) : "null") +
                ", \"radius\": " + std::to_string(row.kernel->radius()) +
                ",\n   \"area\": " + Json(a.area) +
                ", \"interpolating\": " + (a.interpolating ? "true" : "false") +
                ", \"flat_field_ripple\": " + Json(a.flatFieldRipple) +
                ",\n   \"half_power_frequency\": " + Json(a.halfPowerFrequency) +
                ", \"half_amplitude_frequency\": " + Json(a.halfAmplitudeFrequency) +
                ", \"response_at_nyquist\": " + Json(a.responseAtNyquist) +
                ",\n   \"stopband_leakage\": " + Json(a.stopbandLeakage) +
                ", \"overshoot\": " + Json(a.overshoot) +
                ", \"undershoot\": " + Json(a.undershoot) +
                ", \"rise_10_90\": " + Json(a.rise10To90) +
                ",\n   \"response\": {\"from\": 0, \"step\": " + Json(kResponseStep) +
                ", \"values\": [";
        // Value j belongs to the frequency j times the step. With the step of 1/256 that the help
        // text gives, index 128 is the response at 0.5.
        for (std::size_t j = 0; j < a.response.size(); ++j) {
            text += (j == 0 ? "" : ", ") + Json(a.response[j]);
        }
        // JSON allows no comma after the last element, so the last object ends with a newline
        // alone.
        text += "]}}" + std::string(i + 1 < rows.size() ? ",\n" : "\n");
    }
    return text + "]\n";
}

} // namespace

int RunAnalyse(const Arguments &args) {
    bool json = false;
    bool allParams = false;
    CommonOptions common;
    // The option table holds pointers to these locals, which parse fills in; they have to be
    // declared before it and stay alive until it returns.
    CommandLine line(
        "analyse", "analyse [NAME[:P] ...] [--json] [--all-params]", kSummary,
        {{"json", 0, "", "print the figures and the sampled response as JSON", &json},
         {"all-params", 0, "", "every parameter in the range of each named kernel", &allParams},
         common.pluginOption()});
    // False means that the help text has been printed, which counts as success.
    if (!line.parse(args)) {
        return 0;
    }
    const std::vector<KernelChoice> choices = ParseKernelChoices(line.positionals());
    // NAME:P asks for one parameter and --all-params for the whole range, so the two contradict
    // each other: "NAME:3 --all-params" is refused. This happens before the plug-in is opened, so
    // a usage error does not depend on it.
    for (const KernelChoice &choice : choices) {
        if (allParams && choice.param) {
            throw UsageError("--all-params sweeps every parameter: name " + choice.name +
                             " without :P");
        }
    }
    const PluginLibrary library = common.openPlugin();
    const Catalogue catalogue = OfferedEntries(library);
    // The rows below point into this vector. It is const and declared before them, so its elements
    // stay in place and outlive the rows.
    const std::vector<ResamplingKernel> kernels = ChosenKernels(catalogue, choices, allParams);
    std::vector<Row> rows;
    for (const ResamplingKernel &kernel : kernels) {
        rows.push_back({kernel.label(), &kernel, AnalyseKernel(kernel)});
    }
    const std::string text = json ? PrintJson(rows) : PrintTable(rows);
    std::fputs(text.c_str(), stdout);
    return 0;
}

} // namespace wfhost
