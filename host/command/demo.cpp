#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "analysis.h"
#include "commands.h"
#include "demo_page.h"
#include "image_region.h"
#include "options.h"
#include "output_file.h"
#include "png_io.h"
#include "resample.h"
#include "resampling_kernel.h"
#include "svg_plot.h"
#include "test_picture.h"

namespace wfhost {
namespace {

constexpr int kPictureSize = 256;
constexpr int kReducedSize = 96; // a non-integer factor of 0.375
constexpr int kCropOrigin = 112; // where the four test regions meet
constexpr int kCropSize = 32;
constexpr int kEnlargeFactor = 8;

constexpr const char *kSummary =
    "Synthesises a test picture (zone plate, sharp edges, fine lines), reduces\n"
    "and enlarges it with every catalogue entry at its default, measures each\n"
    "kernel as 'wfhost analyse' does, and writes into OUTDIR (default\n"
    "./wfhost-demo) the PNGs, the plots of the kernels (kernels.svg), their\n"
    "frequency responses (response.svg) and step responses (step.svg), the\n"
    "figures (analysis.html) and index.html, a page for choosing a kernel.";

std::string FileStem(std::size_t index, const char *name) {
    std::string stem = std::to_string(index) + "-";
    for (const char *c = name; *c != '\0'; ++c) {
        stem += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
    }
    return stem;
}

// The folder the demo writes into, made when missing. The files appear all
// at once on commit(), each announced on standard output; a demo that fails
// before then leaves the folder as it found it.
class DemoFolder {
public:
    explicit DemoFolder(std::filesystem::path directory)
        : folder_(directory), directory_(std::move(directory)) {}
    void writePng(const std::string &name, const Image &image) {
        OutputFile &file = outputs_.add((directory_ / name).string());
        WritePng(file, image);
        file.finish();
    }
    void writeText(const std::string &name, const std::string &content) {
        OutputFile &file = outputs_.add((directory_ / name).string(), OutputFile::Content::Text);
        WriteText(file, content);
        file.finish();
    }
    void commit(bool quiet) {
        outputs_.commitAll();
        if (quiet) {
            return;
        }
        for (const std::unique_ptr<OutputFile> &file : outputs_.files()) {
            std::printf("wrote %s\n", file->target().c_str());
        }
    }

private:
    OutputFolder folder_;
    std::filesystem::path directory_;
    OutputGroup outputs_; // after folder_: its temporary files go first
};

// The source reduced and its crop enlarged with one kernel, both written.
void WriteResults(DemoFolder &folder, std::size_t index, DemoResult &result, const Image &source,
                  const Image &crop, const ResampleOptions &options) {
    const ResamplingKernel &kernel = *result.kernel;
    const std::string stem = FileStem(index, kernel.name());
    result.reduced = stem + "-reduced.png";
    result.enlarged = stem + "-enlarged.png";
    folder.writePng(result.reduced, Resize(source, kReducedSize, kReducedSize, kernel, options));
    const int enlarged = kCropSize * kEnlargeFactor;
    folder.writePng(result.enlarged, Resize(crop, enlarged, enlarged, kernel, options));
}

DemoSetup Setup(const std::string &pluginName) {
    return {.pluginName = pluginName,
            .pictureSize = kPictureSize,
            .reducedSize = kReducedSize,
            .cropSize = kCropSize,
            .enlargeFactor = kEnlargeFactor,
            .source = "source.png",
            .sourceCrop = "source-crop.png",
            .kernelPlot = "kernels.svg",
            .responsePlot = "response.svg",
            .stepPlot = "step.svg",
            .analysisPage = "analysis.html"};
}

// The three plots and the two pages, written after the pictures they show.
void WritePages(DemoFolder &folder, const std::vector<ResamplingKernel> &kernels,
                const std::vector<KernelIntegrals> &integrals,
                const std::vector<DemoResult> &results, const DemoSetup &setup) {
    std::vector<PlotSeries> responses;
    for (std::size_t i = 0; i < results.size(); ++i) {
        responses.push_back(ResponseSeries(kernels[i], results[i].analysis.response));
    }
    folder.writeText(setup.kernelPlot, PlotKernels(kernels, "Kernels of " + setup.pluginName));
    folder.writeText(setup.responsePlot,
                     PlotResponses(responses, "Frequency responses of " + setup.pluginName));
    folder.writeText(setup.stepPlot, PlotSteps(integrals, "Step responses of " + setup.pluginName));
    folder.writeText(setup.analysisPage, AnalysisPage(results, setup));
    folder.writeText("index.html", DemoPage(results, setup));
}

// The test picture and its crop, each kernel's results, then the pages.
void WriteDemo(DemoFolder &folder, const std::vector<ResamplingKernel> &kernels,
               const std::vector<KernelIntegrals> &integrals, std::vector<DemoResult> &results,
               const DemoSetup &setup, const ResampleOptions &options) {
    const Image source = MakeTestPicture(kPictureSize);
    const Image crop = Crop(source, {kCropOrigin, kCropOrigin, kCropSize, kCropSize});
    folder.writePng(setup.source, source);
    folder.writePng(setup.sourceCrop, crop);
    for (std::size_t i = 0; i < results.size(); ++i) {
        WriteResults(folder, i, results[i], source, crop, options);
    }
    WritePages(folder, kernels, integrals, results, setup);
}

} // namespace

int RunDemo(const Arguments &args) {
    CommonOptions common;
    bool quiet = false;
    CommandLine line("demo", "demo [OUTDIR]", kSummary,
                     {{"quiet", 0, "", "print nothing but errors", &quiet},
                      common.memoryOption(),
                      common.threadsOption(),
                      common.pluginOption()});
    if (!line.parse(args)) {
        return 0;
    }
    line.expectPositionals(0, 1, "");
    const std::filesystem::path directory =
        line.positionals().empty() ? "wfhost-demo" : line.positionals()[0];
    ResampleOptions options;
    options.threads = common.threadCount();
    options.memoryCap = common.memoryCap();
    const PluginLibrary library = common.openPlugin();
    const Catalogue catalogue = OfferedEntries(library);
    // Every entry's state is made, and measured, before anything is
    // written, so a plug-in with an unusable entry fails the demo without
    // leaving files.
    const std::vector<ResamplingKernel> kernels = ChosenKernels(catalogue, {});
    const std::vector<KernelIntegrals> integrals(kernels.begin(), kernels.end());
    std::vector<DemoResult> results;
    for (std::size_t i = 0; i < kernels.size(); ++i) {
        results.push_back({&kernels[i], AnalyseKernel(integrals[i]), "", ""});
    }
    DemoFolder folder(directory);
    WriteDemo(folder, kernels, integrals, results, Setup(PluginFileTitle(library)), options);
    folder.commit(quiet);
    if (!quiet) {
        std::printf("open in a browser: %s\n",
                    std::filesystem::absolute(directory / "index.html").lexically_normal().c_str());
    }
    return 0;
}

} // namespace wfhost
