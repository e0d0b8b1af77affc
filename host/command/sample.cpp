/*
 * Tabulates a resampling kernel at evenly spaced distances and prints the result as CSV. The
 * command reads its options, loads the plug-in and builds the kernel before it settles the range,
 * because the default ends depend on the kernel's radius. The range and step become a whole number
 * of intervals, which is checked against a cap before any output.
 */
#include <cmath>
#include <cstdio>
#include <string>

#include "commands.h"
#include "number_format.h"
#include "options.h"
#include "resampling_kernel.h"

namespace wfhost {
namespace {

constexpr long kMaxPoints = 10'000'000;

// Prints x,value lines from `first` in `intervals` steps, in pieces of about
// a megabyte.
void PrintCsv(const ResamplingKernel &kernel, double first, double step, double intervals) {
    std::string csv = "x,value\n";
    // The bound is inclusive, so N intervals give N + 1 lines. Each x comes from the index, not a
    // running sum, so rounding errors don't build up.
    for (long i = 0; i <= static_cast<long>(intervals); ++i) {
        const double x = first + static_cast<double>(i) * step;
        csv += FormatDouble(x) + "," + FormatDouble(kernel(x)) + "\n";
        if (csv.size() > (1U << 20)) {
            std::fputs(csv.c_str(), stdout);
            csv.clear();
        }
    }
    std::fputs(csv.c_str(), stdout);
}

} // namespace

int RunSample(const Arguments &args) {
    std::optional<double> from;
    std::optional<double> to;
    std::optional<double> step;
    CommonOptions common;
    CommandLine line(
        "sample", "sample NAME[:P] [--from A] [--to B] [--step S]",
        "Prints the kernel's raw values as CSV (x,value) for spreadsheets and\n"
        "plotting tools; by default from -(radius+0.5) to radius+0.5 in steps of\n"
        "1/64. Values are printed exactly (shortest round-trip decimal).",
        {{"from", 0, "A", "first distance", &from},
         {"to", 0, "B", "last distance (included when the steps reach it)", &to},
         {"step", 0, "S", "spacing of the distances (default 1/64)", PositiveNumber{&step}},
         common.pluginOption()});
    if (!line.parse(args)) {
        return 0;
    }
    line.expectPositionals(1, 1, "kernel NAME[:P]");
    const KernelChoice choice = ParseKernelChoice(line.positionals()[0]);
    const PluginLibrary library = common.openPlugin();
    const Catalogue catalogue = OfferedEntries(library);
    const ResamplingKernel kernel(catalogue, choice);
    const double first = from.value_or(-(kernel.radius() + 0.5));
    const double last = to.value_or(kernel.radius() + 0.5);
    if (first > last) {
        throw UsageError("--from must not be greater than --to");
    }
    const double spacing = step.value_or(1.0 / 64.0);
    // The slack keeps an end point that division puts just below a whole number: 0.3 / 0.1 gives
    // 2.9999999999999996, which would floor to 2 and drop the point at 0.3.
    const double intervals = std::floor((last - first) / spacing + 1e-9);
    // The negated comparison also refuses NaN. At most 9,999,999 intervals pass, which makes
    // 10,000,000 points.
    if (!(intervals < static_cast<double>(kMaxPoints))) {
        throw UsageError("that range and step give more than " + std::to_string(kMaxPoints) +
                         " points");
    }
    PrintCsv(kernel, first, spacing, intervals);
    return 0;
}

} // namespace wfhost
