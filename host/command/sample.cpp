#include <cmath>
#include <cstdio>
#include <string>

#include "commands.h"
#include "error.h"
#include "kernel.h"
#include "number_format.h"
#include "options.h"

namespace wfhost {

int RunSample(const Arguments &args) {
    CommandLine line("sample", "sample NAME[:P] [--from A] [--to B] [--step S]",
                     "Prints the kernel's raw values as CSV (x,value) for spreadsheets and\n"
                     "plotting tools; by default from -(radius+0.5) to radius+0.5 in steps of\n"
                     "1/64. Values are printed exactly (shortest round-trip decimal).");
    line.addOption("from", 0, "A", "first distance");
    line.addOption("to", 0, "B", "last distance (included when the steps reach it)");
    line.addOption("step", 0, "S", "spacing of the distances (default 1/64)");
    AddPluginOption(line);
    line.parse(args);
    if (ShowHelp(line)) {
        return 0;
    }
    line.expectPositionals(1, 1, "kernel NAME[:P]");
    const KernelChoice choice = ParseKernelChoice(line.positionals()[0]);
    const std::optional<std::string> fromText = line.value("from");
    const std::optional<std::string> toText = line.value("to");
    const std::optional<std::string> stepText = line.value("step");
    const std::optional<double> from =
        fromText ? std::optional(ParseDouble(*fromText, "--from")) : std::nullopt;
    const std::optional<double> to =
        toText ? std::optional(ParseDouble(*toText, "--to")) : std::nullopt;
    const double step = stepText ? ParseDouble(*stepText, "--step") : 1.0 / 64.0;
    if (!(step > 0.0)) {
        throw UsageError("--step must be greater than 0");
    }
    const PluginLibrary library = OpenPlugin(line);
    const Catalogue catalogue = OfferedEntries(library);
    const Kernel kernel(catalogue, choice);
    const double first = from.value_or(-(kernel.radius() + 0.5));
    const double last = to.value_or(kernel.radius() + 0.5);
    if (first > last) {
        throw UsageError("--from must not be greater than --to");
    }
    constexpr double kMaxPoints = 10'000'000;
    const double intervals = std::floor((last - first) / step + 1e-9);
    if (!(intervals < kMaxPoints)) {
        throw UsageError("that range and step give more than 10000000 points");
    }
    std::string csv = "x,value\n";
    for (long i = 0; i <= static_cast<long>(intervals); ++i) {
        const double x = first + static_cast<double>(i) * step;
        csv += FormatDouble(x) + "," + FormatDouble(kernel(x)) + "\n";
        if (csv.size() > (1U << 20)) {
            std::fputs(csv.c_str(), stdout);
            csv.clear();
        }
    }
    std::fputs(csv.c_str(), stdout);
    return 0;
}

} // namespace wfhost
