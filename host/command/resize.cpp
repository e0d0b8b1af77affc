#include <cmath>
#include <cstdio>
#include <optional>

#include "commands.h"
#include "error.h"
#include "kernel.h"
#include "options.h"
#include "png_io.h"
#include "resample.h"

namespace wfhost {
namespace {

int CheckedDimension(long long value, const char *what) {
    if (value < 1 || value > kMaxImageDimension) {
        throw UsageError(std::string(what) + " must be between 1 and " +
                         std::to_string(kMaxImageDimension) + ", not " + std::to_string(value));
    }
    return static_cast<int>(value);
}

int ScaledDimension(int size, double factor, const char *what) {
    const double scaled = std::round(size * factor);
    if (scaled < 1.0) {
        throw UsageError("that scale makes the " + std::string(what) + " 0 pixels");
    }
    if (scaled > kMaxImageDimension) {
        throw UsageError("that scale makes the " + std::string(what) + " larger than " +
                         std::to_string(kMaxImageDimension) + " pixels");
    }
    return static_cast<int>(scaled);
}

} // namespace

int RunResize(const Arguments &args) {
    CommandLine line(
        "resize",
        "resize IN.png OUT.png --kernel NAME[:P] (--width W | --height H | --scale S) [--linear]",
        "Resamples a PNG with a plug-in kernel in two separable passes. Give --width or\n"
        "--height alone to keep the aspect ratio, both to set the size, or --scale.\n"
        "Gray, gray+alpha, RGB and RGBA at 8 or 16 bits are kept as they are.");
    line.addOption("kernel", 'k', "NAME[:P]", "kernel and optional parameter, e.g. Lanczos:3");
    line.addOption("width", 'W', "W", "output width in pixels");
    line.addOption("height", 'H', "H", "output height in pixels");
    line.addOption("scale", 's', "S", "scale factor for both axes, e.g. 0.5");
    line.addOption("linear", 0, "", "filter in linear light (decode sRGB first, encode after)");
    AddMemoryOption(line);
    AddThreadsOption(line);
    AddPluginOption(line);
    line.parse(args);
    if (ShowHelp(line)) {
        return 0;
    }
    line.expectPositionals(2, 2, "input and output file names");
    const std::string &input = line.positionals()[0];
    const std::string &output = line.positionals()[1];
    const std::optional<std::string> kernelText = line.value("kernel");
    if (!kernelText) {
        throw UsageError("missing --kernel NAME[:P]");
    }
    const std::optional<std::string> widthText = line.value("width");
    const std::optional<std::string> heightText = line.value("height");
    const std::optional<std::string> scaleText = line.value("scale");
    if (!widthText && !heightText && !scaleText) {
        throw UsageError("give the output size with --width, --height or --scale");
    }
    if (scaleText && (widthText || heightText)) {
        throw UsageError("--scale cannot be combined with --width or --height");
    }
    std::optional<int> width;
    std::optional<int> height;
    if (widthText) {
        width = CheckedDimension(ParseInteger(*widthText, "--width"), "--width");
    }
    if (heightText) {
        height = CheckedDimension(ParseInteger(*heightText, "--height"), "--height");
    }
    std::optional<double> scale;
    if (scaleText) {
        scale = ParseDouble(*scaleText, "--scale");
        if (!(*scale > 0.0)) {
            throw UsageError("--scale must be greater than 0");
        }
    }
    const KernelChoice choice = ParseKernelChoice(*kernelText);
    ResampleOptions options;
    options.linear = line.flag("linear");
    options.threads = ThreadCount(line);
    options.memoryCap = MemoryCap(line);

    const PluginLibrary library = OpenPlugin(line);
    const Catalogue catalogue = OfferedEntries(library);
    const Kernel kernel(catalogue, choice);
    const Image source = ReadPngFile(input, options.memoryCap);
    int outWidth = 0;
    int outHeight = 0;
    if (scale) {
        outWidth = ScaledDimension(source.width, *scale, "width");
        outHeight = ScaledDimension(source.height, *scale, "height");
    } else if (width && height) {
        outWidth = *width;
        outHeight = *height;
    } else if (width) {
        outWidth = *width;
        outHeight =
            ScaledDimension(source.height, static_cast<double>(*width) / source.width, "height");
    } else {
        outHeight = *height;
        outWidth =
            ScaledDimension(source.width, static_cast<double>(*height) / source.height, "width");
    }
    const Image result = Resize(source, outWidth, outHeight, kernel, options);
    WritePngFile(output, result);
    return 0;
}

} // namespace wfhost
