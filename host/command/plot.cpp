#include <vector>

#include "analysis.h"
#include "commands.h"
#include "options.h"
#include "output_file.h"
#include "resampling_kernel.h"
#include "svg_plot.h"

namespace wfhost {
namespace {

std::string ResponsePlot(const std::vector<ResamplingKernel> &kernels, const std::string &plugin) {
    std::vector<PlotSeries> series;
    for (const ResamplingKernel &kernel : kernels) {
        series.push_back(ResponseSeries(kernel, SampledResponse(KernelIntegrals(kernel))));
    }
    return PlotResponses(series, "Frequency responses of " + plugin);
}

std::string StepPlot(const std::vector<ResamplingKernel> &kernels, const std::string &plugin) {
    const std::vector<KernelIntegrals> integrals(kernels.begin(), kernels.end());
    return PlotSteps(integrals, "Step responses of " + plugin);
}

} // namespace

int RunPlot(const Arguments &args) {
    std::optional<std::string> output;
    bool response = false;
    bool step = false;
    CommonOptions common;
    CommandLine line("plot", "plot [NAME[:P] ...] -o FILE.svg [--response | --step]",
                     "Draws the named kernels (every catalogue entry at its default when none is\n"
                     "named) as an SVG graph, with each kernel's radius marked; or, with\n"
                     "--response, their frequency responses |H(f)| in dB from 0 to 2 cycles per\n"
                     "sample with the Nyquist frequency marked; or, with --step, their step\n"
                     "responses (see 'wfhost analyse --help' for both).",
                     {{"output", 'o', "FILE.svg", "file to write (required)", &output},
                      {"response", 0, "", "draw the frequency responses in dB", &response},
                      {"step", 0, "", "draw the step responses", &step},
                      common.pluginOption()});
    if (!line.parse(args)) {
        return 0;
    }
    if (!output) {
        throw UsageError("missing -o FILE.svg");
    }
    if (response && step) {
        throw UsageError("choose one of --response and --step");
    }
    const std::vector<KernelChoice> choices = ParseKernelChoices(line.positionals());
    const PluginLibrary library = common.openPlugin();
    const Catalogue catalogue = OfferedEntries(library);
    const std::vector<ResamplingKernel> kernels = ChosenKernels(catalogue, choices);
    const std::string plugin = PluginFileTitle(library);
    WriteTextFile(*output, response ? ResponsePlot(kernels, plugin)
                           : step   ? StepPlot(kernels, plugin)
                                    : PlotKernels(kernels, "Kernels of " + plugin));
    return 0;
}

} // namespace wfhost
