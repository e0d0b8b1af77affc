#include <optional>
#include <string>
#include <utility>

#include "commands.h"
#include "kernel.h"
#include "options.h"
#include "png_io.h"
#include "resample.h"

namespace wfhost {
namespace {

struct ResizeOptions {
    std::optional<std::string> kernel;
    std::optional<long long> width;
    std::optional<long long> height;
    std::optional<double> scale;
    bool linear = false;
    CommonOptions common;
};

// The output size as asked for: a scale, or a width, a height or both.
struct SizeRequest {
    std::optional<int> width;
    std::optional<int> height;
    std::optional<double> scale;
};

SizeRequest CheckedSize(const ResizeOptions &options) {
    if (!options.width && !options.height && !options.scale) {
        throw UsageError("give the output size with --width, --height or --scale");
    }
    if (options.scale && (options.width || options.height)) {
        throw UsageError("--scale cannot be combined with --width or --height");
    }
    SizeRequest size;
    if (options.width) {
        size.width = CheckedDimension(*options.width, "--width");
    }
    if (options.height) {
        size.height = CheckedDimension(*options.height, "--height");
    }
    size.scale = options.scale;
    return size;
}

// Width and height of the output for `source`: one side given alone keeps
// the aspect ratio.
std::pair<int, int> OutputSize(const Image &source, const SizeRequest &size) {
    if (size.scale) {
        return {ScaledDimension(source.width, *size.scale, "width"),
                ScaledDimension(source.height, *size.scale, "height")};
    }
    if (size.width && size.height) {
        return {*size.width, *size.height};
    }
    if (size.width) {
        return {*size.width,
                ScaledDimension(source.height, static_cast<double>(*size.width) / source.width,
                                "height")};
    }
    return {
        ScaledDimension(source.width, static_cast<double>(*size.height) / source.height, "width"),
        *size.height};
}

} // namespace

int RunResize(const Arguments &args) {
    ResizeOptions options;
    CommandLine line(
        "resize",
        "resize IN.png OUT.png --kernel NAME[:P] (--width W | --height H | --scale S) [--linear]",
        "Resamples a PNG with a plug-in kernel in two separable passes. Give --width or\n"
        "--height alone to keep the aspect ratio, both to set the size, or --scale.\n"
        "Gray, gray+alpha, RGB and RGBA at 8 or 16 bits are kept as they are.",
        {{"kernel", 'k', "NAME[:P]", "kernel and optional parameter, e.g. Lanczos:3",
          &options.kernel},
         {"width", 'W', "W", "output width in pixels", &options.width},
         {"height", 'H', "H", "output height in pixels", &options.height},
         {"scale", 's', "S", "scale factor for both axes, e.g. 0.5",
          PositiveNumber{&options.scale}},
         {"linear", 0, "", "filter in linear light (decode sRGB first, encode after)",
          &options.linear},
         options.common.memoryOption(),
         options.common.threadsOption(),
         options.common.pluginOption()});
    if (!line.parse(args)) {
        return 0;
    }
    line.expectPositionals(2, 2, "input and output file names");
    if (!options.kernel) {
        throw UsageError("missing --kernel NAME[:P]");
    }
    const SizeRequest size = CheckedSize(options);
    const KernelChoice choice = ParseKernelChoice(*options.kernel);
    ResampleOptions resample;
    resample.linear = options.linear;
    resample.threads = options.common.threadCount();
    resample.memoryCap = options.common.memoryCap();

    const PluginLibrary library = options.common.openPlugin();
    const Catalogue catalogue = OfferedEntries(library);
    const Kernel kernel(catalogue, choice);
    const Image source = ReadPngFile(line.positionals()[0], resample.memoryCap);
    const auto [width, height] = OutputSize(source, size);
    WritePngFile(line.positionals()[1], Resize(source, width, height, kernel, resample));
    return 0;
}

} // namespace wfhost
