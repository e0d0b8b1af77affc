#include <vector>

#include "commands.h"
#include "kernel.h"
#include "options.h"
#include "output_file.h"
#include "svg_plot.h"

namespace wfhost {
namespace {

// The kernels named on the command line, or every entry at its default.
std::vector<Kernel> ChosenKernels(const Catalogue &catalogue,
                                  const std::vector<KernelChoice> &choices) {
    if (choices.empty()) {
        return DefaultKernels(catalogue);
    }
    std::vector<Kernel> kernels;
    for (const KernelChoice &choice : choices) {
        kernels.emplace_back(catalogue, choice);
    }
    return kernels;
}

} // namespace

int RunPlot(const Arguments &args) {
    std::optional<std::string> output;
    CommonOptions common;
    CommandLine line(
        "plot", "plot [NAME[:P] ...] -o FILE.svg",
        "Draws the named kernels (every catalogue entry at its default when none is\n"
        "named) as an SVG graph, with each kernel's radius marked.",
        {{"output", 'o', "FILE.svg", "file to write (required)", &output}, common.pluginOption()});
    if (!line.parse(args)) {
        return 0;
    }
    if (!output) {
        throw UsageError("missing -o FILE.svg");
    }
    std::vector<KernelChoice> choices;
    for (const std::string &text : line.positionals()) {
        choices.push_back(ParseKernelChoice(text));
    }
    const PluginLibrary library = common.openPlugin();
    const Catalogue catalogue = OfferedEntries(library);
    const std::vector<Kernel> kernels = ChosenKernels(catalogue, choices);
    WriteTextFile(*output, PlotKernels(kernels, "Kernels of " + PluginFileTitle(library)));
    return 0;
}

} // namespace wfhost
