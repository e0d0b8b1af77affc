/*
 * Builds the demo's output folder in two phases: everything that can fail on bad input is done
 * first, and only then is anything written. RunDemo parses the options, measures the kernels,
 * plans the guide and reads the pictures. It then creates a DemoFolder, which RenderPicture fills
 * with PNGs through a callback and WritePages fills with plots and HTML. Each file goes into one
 * OutputGroup held by the DemoFolder, and commit() must come last because it puts them all in
 * place together. An exception on the way destroys the DemoFolder uncommitted.
 */
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "demo_build.h"
#include "demo_page.h"
#include "number_format.h"
#include "options.h"
#include "output_file.h"
#include "picture_file.h"
#include "png_io.h"
#include "resample.h"
#include "resampling_kernel.h"
#include "svg_plot.h"

namespace wfhost {
namespace {

// The file names and figures in this text are literals. The names must match those RunDemo puts
// into DemoSetup, and the figures must match the code that picks variants and cuts crops.
constexpr const char *kSummary =
    "Writes into OUTDIR (default ./wfhost-demo) index.html, a page for choosing a\n"
    "kernel: a guide by use, two results compared side by side, flipped in place\n"
    "or differenced, and every kernel's results on crops of the pictures. Every\n"
    "catalogue entry is measured at every parameter value, as 'wfhost analyse'\n"
    "does, and shown at up to 13 of them (spread across a wide range). Without\n"
    "--picture the pictures are a built-in test picture (zone plate, sharp\n"
    "edges, fine lines, diagonals); with it, your own, each reduced to 800\n"
    "pixels on its longer side (or 3/8 of its size when smaller) and cut into\n"
    "crops where edges, fine texture and text-like contrast show the kernels\n"
    "apart. Beside the page: the PNGs, one folder a picture, the plots of the\n"
    "kernels (kernels.svg), their frequency responses (response.svg) and step\n"
    "responses (step.svg), and the figures (analysis.html).";

// "photo" from "holiday/photo.jpg", made safe for a folder name, and made
// unique among those taken.
std::string FolderFor(const std::string &path, std::set<std::string> &taken) {
    // Works on the stem's bytes, replacing any that is neither alphanumeric nor a hyphen with an
    // underscore, so "my photo.jpg" gives "my_photo". The cast matters because isalnum is
    // undefined for a negative char.
    std::string base;
    for (const char c : std::filesystem::path(path).stem().string()) {
        base += std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' ? c : '_';
    }
    // "test" is kept for the built-in picture, so a user's test.png goes into "picture" rather
    // than "test-2". An empty stem gets the same name.
    if (base.empty() || base == "test") {
        base = "picture";
    }
    std::string folder = base;
    // insert() both tests and claims the name, so the caller must pass the same set for every
    // picture. For a/photo.jpg and b/photo.jpg the first call returns "photo"; the second finds it
    // taken and returns "photo-2".
    for (int n = 2; !taken.insert(folder).second; ++n) {
        folder = base + "-" + std::to_string(n);
    }
    return folder;
}

// A picture named where the output folder belongs: said plainly, before
// anything is written.
void RefusePictureAsFolder(const std::string &directory) {
    // The error_code overloads return false for a path that does not exist instead of throwing,
    // and a missing folder is the normal case here.
    std::error_code error;
    // An existing folder is accepted even when its name ends like a picture's, which is why this
    // test precedes the one on the extension.
    if (std::filesystem::is_directory(directory, error)) {
        return;
    }
    // Either sign is enough: a regular file of any name, or a name with a picture extension that
    // need not exist, such as a mistyped photo.jpg.
    const bool file = std::filesystem::is_regular_file(directory, error);
    if (file || FormatOfExtension(directory)) {
        throw UsageError("'" + directory + "' is " + (file ? "a file" : "named like a picture") +
                         ", not a folder for the page: did you mean --picture " + directory + "?");
    }
}

// The folder the demo writes into, made when missing. The files appear all
// at once on commit(); a demo that fails before then leaves the folder as
// it found it.
class DemoFolder {
public:
    // folder_ is declared before directory_ and so is initialised first, from a copy; the move may
    // only come after it. Swapping the two members would hand folder_ a moved-from path.
    explicit DemoFolder(std::filesystem::path directory)
        : folder_(directory), directory_(std::move(directory)) {}
    void writePng(const std::string &name, const Image &image) {
        const std::filesystem::path path = directory_ / name;
        // A name such as "photo/a.png" has a parent other than directory_. made_ lets only the
        // first picture in a subfolder create its OutputFolder, and later ones find it there.
        if (path.parent_path() != directory_ && made_.insert(path.parent_path()).second) {
            subfolders_.push_back(std::make_unique<OutputFolder>(path.parent_path()));
        }
        // The file joins the group before its content is written, so a WritePng that throws leaves
        // it among the uncommitted files.
        OutputFile &file = outputs_.add(path.string());
        file.skipSync();
        WritePng(file, image);
        file.finish();
    }
    void writeText(const std::string &name, const std::string &content) {
        OutputFile &file = outputs_.add((directory_ / name).string(), OutputFile::Content::Text);
        WriteText(file, content);
        file.finish();
    }
    // Announces the page's own files one by one and the pictures by folder.
    void commit(bool quiet) {
        // Nothing is announced until the whole group is committed, so a "wrote" line never names a
        // file that failed to appear.
        outputs_.commitAll();
        if (quiet) {
            return;
        }
        // The map both counts and sorts, so folders are listed in path order, whatever order their
        // pictures were written in.
        std::map<std::filesystem::path, std::size_t> pictures;
        for (const std::unique_ptr<OutputFile> &file : outputs_.files()) {
            const std::filesystem::path folder =
                std::filesystem::path(file->target()).parent_path();
            if (folder == directory_) {
                std::printf("wrote %s\n", file->target().c_str());
            } else {
                ++pictures[folder];
            }
        }
        for (const auto &[folder, count] : pictures) {
            std::printf("wrote %s/ (%zu pictures)\n", folder.c_str(), count);
        }
    }

private:
    // Members are destroyed in reverse order: the files, then the subfolders, then this folder, so
    // that each folder outlives what lies in it. Keep the order when adding members.
    OutputFolder folder_;
    std::filesystem::path directory_;
    std::set<std::filesystem::path> made_;
    std::vector<std::unique_ptr<OutputFolder>> subfolders_;
    OutputGroup outputs_; // after the folders: its temporary files go first
};

// The three plots of the entries at their defaults, and the two pages.
void WritePages(DemoFolder &folder, const DemoContent &content) {
    // Uses the response already measured for each default variant, so nothing is measured again
    // for this plot.
    std::vector<PlotSeries> responses;
    for (const DemoEntry &entry : content.kernels.entries) {
        const DemoVariant &variant = content.kernels.variants[entry.defaultVariant];
        responses.push_back(ResponseSeries(*variant.kernel, variant.analysis.response));
    }
    // PlotKernels takes a vector holding kernels by value, so each default is made afresh from its
    // record and parameter. An entry without a parameter passes nullopt, because param() is
    // meaningful only when hasParam() is true.
    std::vector<ResamplingKernel> defaults;
    for (const DemoEntry &entry : content.kernels.entries) {
        const ResamplingKernel &kernel = *content.kernels.variants[entry.defaultVariant].kernel;
        defaults.emplace_back(kernel.record(), kernel.hasParam()
                                                   ? std::optional<long long>(kernel.param())
                                                   : std::nullopt);
    }
    const std::vector<KernelIntegrals> integrals(defaults.begin(), defaults.end());
    const DemoSetup &setup = content.setup;
    // The plots are written under the names in setup, and both pages receive the same setup inside
    // content, so a renamed plot needs changing only where RunDemo fills it in.
    folder.writeText(setup.kernelPlot, PlotKernels(defaults, "Kernels of " + setup.pluginName));
    folder.writeText(setup.responsePlot,
                     PlotResponses(responses, "Frequency responses of " + setup.pluginName));
    folder.writeText(setup.stepPlot, PlotSteps(integrals, "Step responses of " + setup.pluginName));
    folder.writeText(setup.analysisPage, AnalysisPage(content));
    folder.writeText("index.html", DemoPage(content));
}

} // namespace

int RunDemo(const Arguments &args) {
    CommonOptions common;
    bool quiet = false;
    std::vector<std::string> pictureFiles;
    CommandLine line(
        "demo", "demo [--picture FILE]... [OUTDIR]", kSummary,
        {{"picture", 0, "FILE",
          "a picture of your own to show (any that resize reads); give it again for more",
          &pictureFiles},
         {"quiet", 0, "", "print nothing but errors", &quiet},
         common.memoryOption(),
         common.threadsOption(),
         common.pluginOption()});
    if (!line.parse(args)) {
        return 0;
    }
    // Runs before the positionals are counted, so "demo a.jpg b.jpg" is answered with the
    // --picture hint and not with a complaint about too many arguments.
    for (const std::string &positional : line.positionals()) {
        RefusePictureAsFolder(positional);
    }
    line.expectPositionals(0, 1, "");
    const std::filesystem::path directory =
        line.positionals().empty() ? "wfhost-demo" : line.positionals()[0];
    ResampleOptions options;
    options.threads = common.threadCount();
    options.memoryCap = common.memoryCap();
    const PluginLibrary library = common.openPlugin();
    const Catalogue catalogue = OfferedEntries(library);
    // Every entry is measured at every parameter, and every picture read,
    // before anything is written: a plug-in with an unusable entry or a bad
    // picture fails the demo without leaving files.
    DemoKernels kernels = MeasureKernels(catalogue);
    // The guide must not be empty, since the rendering loop below takes guide.front().
    std::vector<GuideEntry> guide = PlanGuide(kernels);
    std::vector<DemoPicture> pictures;
    if (pictureFiles.empty()) {
        pictures.push_back(TestPictureForDemo());
    }
    // Seeded with the built-in picture's folder, then shared by all the calls to FolderFor, which
    // add each name they hand out.
    std::set<std::string> folders = {"test"};
    for (const std::string &path : pictureFiles) {
        Picture picture = ReadPicture(path, options.memoryCap);
        pictures.push_back(UserPictureForDemo(std::filesystem::path(path).filename().string(),
                                              FolderFor(path, folders), std::move(picture.image)));
    }
    // The output folder is first touched here. Keep any new step that can reject the input above
    // this line.
    DemoFolder folder(directory);
    for (DemoPicture &picture : pictures) {
        // The whole picture is shown reduced with the guide's choice for
        // downscaling photos.
        RenderPicture(
            picture, kernels, guide.front().pick, options,
            [&](const std::string &name, const Image &image) { folder.writePng(name, image); });
    }
    // The guide is completed once every picture has been rendered, and before WritePages builds
    // the pages from it.
    PlaceGuide(guide, kernels, pictures);
    const DemoSetup setup{.pluginName = PluginFileTitle(library),
                          .kernelPlot = "kernels.svg",
                          .responsePlot = "response.svg",
                          .stepPlot = "step.svg",
                          .analysisPage = "analysis.html"};
    WritePages(folder, {kernels, pictures, guide, setup});
    folder.commit(quiet);
    if (!quiet) {
        std::printf("open in a browser: %s\n",
                    std::filesystem::absolute(directory / "index.html").lexically_normal().c_str());
    }
    return 0;
}

} // namespace wfhost
