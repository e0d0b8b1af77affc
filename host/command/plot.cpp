/*
 * Draws resampling kernels as one SVG graph of the curves themselves, their frequency responses or
 * their step responses, and writes it as text or as pixels. Arguments are checked first, then the
 * plug-in is loaded, its catalogue read and the chosen kernels built from it. PNG has no drawing
 * path of its own: the finished SVG string is rendered to an image.
 */
#include <filesystem>
#include <string>
#include <vector>

#include "analysis.h"
#include "commands.h"
#include "options.h"
#include "output_file.h"
#include "png_io.h"
#include "resampling_kernel.h"
#include "svg_plot.h"
#include "svg_render.h"
#include "text_encoding.h"

namespace wfhost {
namespace {

std::string ResponsePlot(const std::vector<ResamplingKernel> &kernels, const std::string &plugin) {
    std::vector<PlotSeries> series;
    for (const ResamplingKernel &kernel : kernels) {
        // Each response is sampled from the kernel's integrals, and the kernel itself goes along
        // with the samples into its series.
        series.push_back(ResponseSeries(kernel, SampledResponse(KernelIntegrals(kernel))));
    }
    return PlotResponses(series, "Frequency responses of " + plugin);
}

std::string StepPlot(const std::vector<ResamplingKernel> &kernels, const std::string &plugin) {
    // The range constructor builds one KernelIntegrals from each kernel, in the same order.
    const std::vector<KernelIntegrals> integrals(kernels.begin(), kernels.end());
    return PlotSteps(integrals, "Step responses of " + plugin);
}

// Whether the plot goes out as PNG (FILE.png) or SVG (FILE.svg, a name
// without an extension, standard output); another extension is refused.
bool WritesPng(const std::string &output) {
    // Only the last path component counts, in any case: "a/Graph.PNG" gives ".png", "v1.2/graph"
    // gives none. A file called just ".png" has no extension here and gets SVG, while "graph."
    // yields "." and is refused.
    const std::string extension = AsciiLower(std::filesystem::path(output).extension().string());
    if (extension == ".png") {
        return true;
    }
    if (!extension.empty() && extension != ".svg" && output != "-") {
        throw UsageError("plot writes .svg or .png files, not '" + extension + "'");
    }
    return false;
}

} // namespace

int RunPlot(const Arguments &args) {
    // The option table below holds the addresses of these variables, so they must stay alive until
    // parse() has filled them.
    std::optional<std::string> output;
    bool response = false;
    bool step = false;
    CommonOptions common;
    CommandLine line("plot", "plot [NAME[:P] ...] -o FILE.svg|FILE.png [--response | --step]",
                     "Draws the named kernels (every catalogue entry at its default when none is\n"
                     "named) as a graph, with each kernel's radius marked; or, with --response,\n"
                     "their frequency responses |H(f)| in dB from 0 to 2 cycles per sample with\n"
                     "the Nyquist frequency marked; or, with --step, their step responses (see\n"
                     "'wfhost analyse --help' for both). FILE.png gets the graph drawn into\n"
                     "pixels (with librsvg), any other name SVG.",
                     {{"output", 'o', "FILE", "file to write, .svg or .png (required)", &output},
                      {"response", 0, "", "draw the frequency responses in dB", &response},
                      {"step", 0, "", "draw the step responses", &step},
                      common.pluginOption()});
    if (!line.parse(args)) {
        return 0;
    }
    if (!output) {
        throw UsageError("missing -o FILE.svg or -o FILE.png");
    }
    // Called before the plug-in is opened, so a refused extension costs no loading.
    const bool png = WritesPng(*output);
    if (response && step) {
        throw UsageError("choose one of --response and --step");
    }
    const std::vector<KernelChoice> choices = ParseKernelChoices(line.positionals());
    // Declared before the catalogue and kernels, so it is destroyed after them.
    const PluginLibrary library = common.openPlugin();
    const Catalogue catalogue = OfferedEntries(library);
    const std::vector<ResamplingKernel> kernels = ChosenKernels(catalogue, choices);
    const std::string plugin = PluginFileTitle(library);
    const std::string svg = response ? ResponsePlot(kernels, plugin)
                            : step   ? StepPlot(kernels, plugin)
                                     : PlotKernels(kernels, "Kernels of " + plugin);
    if (!png) {
        WriteTextFile(*output, svg);
        return 0;
    }
    // Rendering comes before the output is opened, so a failure here leaves the output untouched.
    const Image picture = RenderSvg(svg);
    OutputFile file(*output);
    WritePng(file, picture);
    // Reached only when WritePng() has returned without throwing.
    file.commit();
    return 0;
}

} // namespace wfhost
