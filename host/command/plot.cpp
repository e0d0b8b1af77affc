#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "error.h"
#include "kernel.h"
#include "options.h"
#include "output_file.h"
#include "svg_plot.h"

namespace wfhost {

int RunPlot(const Arguments &args) {
    CommandLine line("plot", "plot [NAME[:P] ...] -o FILE.svg",
                     "Draws the named kernels (every catalogue entry at its default when none is\n"
                     "named) as an SVG graph, with each kernel's radius marked.");
    line.addOption("output", 'o', "FILE.svg", "file to write (required)");
    AddPluginOption(line);
    line.parse(args);
    if (ShowHelp(line)) {
        return 0;
    }
    const std::optional<std::string> output = line.value("output");
    if (!output) {
        throw UsageError("missing -o FILE.svg");
    }
    std::vector<KernelChoice> choices;
    for (const std::string &text : line.positionals()) {
        choices.push_back(ParseKernelChoice(text));
    }
    const PluginLibrary library = OpenPlugin(line);
    const Catalogue catalogue = OfferedEntries(library);
    std::vector<Kernel> kernels;
    if (choices.empty()) {
        for (const WindowFuncPluginInfo *record : catalogue) {
            kernels.emplace_back(*record, std::nullopt);
        }
    } else {
        for (const KernelChoice &choice : choices) {
            kernels.emplace_back(catalogue, choice);
        }
    }
    int widest = 1;
    for (const Kernel &kernel : kernels) {
        widest = std::max(widest, kernel.radius());
    }
    std::vector<PlotSeries> series;
    for (const Kernel &kernel : kernels) {
        series.push_back(SampleForPlot(kernel, widest + 0.5));
    }
    const std::string title =
        "Kernels of " + std::filesystem::path(library.path()).filename().string();
    WriteTextFile(*output, RenderKernelPlot(series, title));
    return 0;
}

} // namespace wfhost
