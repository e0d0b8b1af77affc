#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "kernel.h"
#include "options.h"
#include "output_file.h"
#include "png_io.h"
#include "resample.h"
#include "svg_plot.h"
#include "test_picture.h"
#include "text_encoding.h"

namespace wfhost {
namespace {

constexpr int kPictureSize = 256;
constexpr int kReducedSize = 96; // a non-integer factor of 0.375
constexpr int kCropOrigin = 112; // where the four test regions meet
constexpr int kCropSize = 32;
constexpr int kEnlargeFactor = 8;

std::string FileStem(std::size_t index, const char *name) {
    std::string stem = std::to_string(index) + "-";
    for (const char *c = name; *c != '\0'; ++c) {
        stem += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
    }
    return stem;
}

// One kernel's row of the contact sheet.
struct Entry {
    std::string description;
    std::string reduced;
    std::string enlarged;
};

std::string Times(int a, int b) {
    return std::to_string(a) + "&times;" + std::to_string(b);
}

// The page up to the source row of the table.
std::string SheetHead(const std::string &pluginName) {
    const std::string side = std::to_string(kCropSize * kEnlargeFactor);
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<title>wfhost demo</title>\n<style>\n"
           "body { font-family: sans-serif; margin: 2em; color: #222; }\n"
           "table { border-collapse: collapse; }\n"
           "td, th { padding: 8px 14px; border-bottom: 1px solid #ddd; text-align: left; "
           "vertical-align: top; }\n"
           "img.pixels { image-rendering: pixelated; width: " +
           side + "px; height: " + side + "px; }\n</style>\n</head>\n<body>\n" +
           "<h1>Window functions of " + HtmlEscape(pluginName) + "</h1>\n<p>The test picture (" +
           Times(kPictureSize, kPictureSize) +
           ": zone plate, sharp edges, fine lines, diagonals) reduced to " +
           Times(kReducedSize, kReducedSize) +
           " (shown enlarged without smoothing), and its central " + Times(kCropSize, kCropSize) +
           " pixels enlarged " + std::to_string(kEnlargeFactor) +
           " times, with every catalogue entry at its default parameter.</p>\n"
           "<p><img src=\"kernels.svg\" alt=\"kernel plot\" width=\"960\"></p>\n"
           "<table>\n<tr><th>kernel</th><th>reduced</th><th>enlarged</th></tr>\n"
           "<tr><td>source</td><td><img class=\"pixels\" src=\"source.png\" alt=\"source\"></td>"
           "<td><img class=\"pixels\" src=\"source-crop.png\" alt=\"source crop\"></td></tr>\n";
}

std::string ContactSheet(const std::vector<Entry> &entries, const std::string &pluginName) {
    std::string html = SheetHead(pluginName);
    for (const Entry &entry : entries) {
        html += "<tr><td>" + HtmlEscape(entry.description) +
                "</td><td><img class=\"pixels\" src=\"" + HtmlEscape(entry.reduced) +
                "\" alt=\"reduced\"></td><td><img class=\"pixels\" src=\"" +
                HtmlEscape(entry.enlarged) + "\" alt=\"enlarged\"></td></tr>\n";
    }
    return html + "</table>\n</body>\n</html>\n";
}

// The folder the demo writes into, created on construction; every file
// written is announced on standard output.
class DemoFolder {
public:
    explicit DemoFolder(std::filesystem::path directory) : directory_(std::move(directory)) {
        std::error_code error;
        std::filesystem::create_directories(directory_, error);
        if (error || !std::filesystem::is_directory(directory_)) {
            throw Error("cannot create directory '" + directory_.string() +
                        "': " + (error ? error.message() : "a file is in the way"));
        }
    }
    void writePng(const std::string &name, const Image &image) const {
        const std::string path = (directory_ / name).string();
        WritePngFile(path, image);
        std::printf("wrote %s\n", path.c_str());
    }
    void writeText(const std::string &name, const std::string &content) const {
        const std::string path = (directory_ / name).string();
        WriteTextFile(path, content);
        std::printf("wrote %s\n", path.c_str());
    }

private:
    std::filesystem::path directory_;
};

// The source reduced and its crop enlarged with one kernel, both written.
Entry WriteResults(const DemoFolder &folder, std::size_t index, const Kernel &kernel,
                   const Image &source, const Image &crop, const ResampleOptions &options) {
    const std::string stem = FileStem(index, kernel.name());
    Entry entry{DescribeKernel(kernel), stem + "-reduced.png", stem + "-enlarged.png"};
    folder.writePng(entry.reduced, Resize(source, kReducedSize, kReducedSize, kernel, options));
    const int enlarged = kCropSize * kEnlargeFactor;
    folder.writePng(entry.enlarged, Resize(crop, enlarged, enlarged, kernel, options));
    return entry;
}

} // namespace

int RunDemo(const Arguments &args) {
    CommonOptions common;
    CommandLine line("demo", "demo [OUTDIR]",
                     "Synthesises a test picture (zone plate, sharp edges, fine lines), reduces\n"
                     "and enlarges it with every catalogue entry at its default, and writes the\n"
                     "PNGs, a kernel plot (kernels.svg) and an index.html contact sheet into\n"
                     "OUTDIR (default ./wfhost-demo).",
                     {common.memoryOption(), common.threadsOption(), common.pluginOption()});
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
    // Every entry's state is made before anything is written, so a plug-in
    // with an unusable entry fails the demo without leaving files.
    const std::vector<Kernel> kernels = DefaultKernels(catalogue);

    const DemoFolder folder(directory);
    const Image source = MakeTestPicture(kPictureSize);
    const Image crop = Crop(source, kCropOrigin, kCropOrigin, kCropSize, kCropSize);
    folder.writePng("source.png", source);
    folder.writePng("source-crop.png", crop);
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < kernels.size(); ++i) {
        entries.push_back(WriteResults(folder, i, kernels[i], source, crop, options));
    }
    const std::string pluginName = PluginFileTitle(library);
    folder.writeText("kernels.svg", PlotKernels(kernels, "Kernels of " + pluginName));
    folder.writeText("index.html", ContactSheet(entries, pluginName));
    std::printf("open in a browser: %s\n",
                std::filesystem::absolute(directory / "index.html").lexically_normal().c_str());
    return 0;
}

} // namespace wfhost
