#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "error.h"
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

struct Entry {
    std::string description;
    std::string reduced;
    std::string enlarged;
};

std::string ContactSheet(const std::vector<Entry> &entries, const std::string &pluginName) {
    const std::string side = std::to_string(kCropSize * kEnlargeFactor);
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>wfhost demo</title>\n<style>\n"
        "body { font-family: sans-serif; margin: 2em; color: #222; }\n"
        "table { border-collapse: collapse; }\n"
        "td, th { padding: 8px 14px; border-bottom: 1px solid #ddd; text-align: left; "
        "vertical-align: top; }\n"
        "img.pixels { image-rendering: pixelated; width: " +
        side + "px; height: " + side +
        "px; }\n"
        "</style>\n</head>\n<body>\n<h1>Window functions of " +
        HtmlEscape(pluginName) + "</h1>\n<p>The test picture (" + std::to_string(kPictureSize) +
        "&times;" + std::to_string(kPictureSize) +
        ": zone plate, sharp edges, fine lines, diagonals) reduced to " +
        std::to_string(kReducedSize) + "&times;" + std::to_string(kReducedSize) +
        " (shown enlarged without smoothing), and its central " + std::to_string(kCropSize) +
        "&times;" + std::to_string(kCropSize) + " pixels enlarged " +
        std::to_string(kEnlargeFactor) +
        " times, with every catalogue entry at its default parameter.</p>\n"
        "<p><img src=\"kernels.svg\" alt=\"kernel plot\" width=\"960\"></p>\n"
        "<table>\n<tr><th>kernel</th><th>reduced</th><th>enlarged</th></tr>\n"
        "<tr><td>source</td><td><img class=\"pixels\" src=\"source.png\" alt=\"source\"></td>"
        "<td><img class=\"pixels\" src=\"source-crop.png\" alt=\"source crop\"></td></tr>\n";
    for (const Entry &entry : entries) {
        html += "<tr><td>" + HtmlEscape(entry.description) +
                "</td><td><img class=\"pixels\" src=\"" + HtmlEscape(entry.reduced) +
                "\" alt=\"reduced\"></td><td><img class=\"pixels\" src=\"" +
                HtmlEscape(entry.enlarged) + "\" alt=\"enlarged\"></td></tr>\n";
    }
    return html + "</table>\n</body>\n</html>\n";
}

} // namespace

int RunDemo(const Arguments &args) {
    CommandLine line("demo", "demo [OUTDIR]",
                     "Synthesises a test picture (zone plate, sharp edges, fine lines), reduces\n"
                     "and enlarges it with every catalogue entry at its default, and writes the\n"
                     "PNGs, a kernel plot (kernels.svg) and an index.html contact sheet into\n"
                     "OUTDIR (default ./wfhost-demo).");
    AddMemoryOption(line);
    AddThreadsOption(line);
    AddPluginOption(line);
    line.parse(args);
    if (ShowHelp(line)) {
        return 0;
    }
    line.expectPositionals(0, 1, "");
    const std::filesystem::path directory = line.positionals().empty()
                                                ? std::filesystem::path("wfhost-demo")
                                                : std::filesystem::path(line.positionals()[0]);
    ResampleOptions options;
    options.threads = ThreadCount(line);
    options.memoryCap = MemoryCap(line);
    const PluginLibrary library = OpenPlugin(line);
    const Catalogue catalogue = OfferedEntries(library);

    // Every entry's state is made before anything is written, so a plug-in
    // with an unusable entry fails the demo without leaving files.
    std::vector<Kernel> kernels;
    int widest = 1;
    for (const WindowFuncPluginInfo *record : catalogue) {
        kernels.emplace_back(*record, std::nullopt);
        widest = std::max(widest, kernels.back().radius());
    }

    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error || !std::filesystem::is_directory(directory)) {
        throw Error("cannot create directory '" + directory.string() +
                    "': " + (error ? error.message() : "a file is in the way"));
    }
    const auto write = [&](const std::string &name, const auto &writer) {
        const std::string path = (directory / name).string();
        writer(path);
        std::printf("wrote %s\n", path.c_str());
    };

    const Image source = MakeTestPicture(kPictureSize);
    const Image crop = Crop(source, kCropOrigin, kCropOrigin, kCropSize, kCropSize);
    write("source.png", [&](const std::string &path) { WritePngFile(path, source); });
    write("source-crop.png", [&](const std::string &path) { WritePngFile(path, crop); });

    std::vector<Entry> entries;
    std::vector<PlotSeries> series;
    for (std::size_t i = 0; i < kernels.size(); ++i) {
        const Kernel &kernel = kernels[i];
        const std::string stem = FileStem(i, kernel.name());
        Entry entry{DescribeKernel(kernel), stem + "-reduced.png", stem + "-enlarged.png"};
        const Image reduced = Resize(source, kReducedSize, kReducedSize, kernel, options);
        write(entry.reduced, [&](const std::string &path) { WritePngFile(path, reduced); });
        const Image enlarged =
            Resize(crop, kCropSize * kEnlargeFactor, kCropSize * kEnlargeFactor, kernel, options);
        write(entry.enlarged, [&](const std::string &path) { WritePngFile(path, enlarged); });
        series.push_back(SampleForPlot(kernel, widest + 0.5));
        entries.push_back(std::move(entry));
    }
    const std::string pluginName = std::filesystem::path(library.path()).filename().string();
    write("kernels.svg", [&](const std::string &path) {
        WriteTextFile(path, RenderKernelPlot(series, "Kernels of " + pluginName));
    });
    write("index.html",
          [&](const std::string &path) { WriteTextFile(path, ContactSheet(entries, pluginName)); });
    return 0;
}

} // namespace wfhost
