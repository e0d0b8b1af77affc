/*
 * Works out the resampling weights for one line of pixels and prints them as CSV or JSON. The
 * command checks the scale and line size and derives the output length first, then loads the
 * plug-in and builds the kernel and the table. Both formatters walk the same table row by row and
 * return the whole text, so nothing reaches stdout until formatting has finished.
 */
#include <cstdio>
#include <string>

#include "commands.h"
#include "error.h"
#include "image.h"
#include "number_format.h"
#include "options.h"
#include "png_io.h"
#include "resampling_kernel.h"
#include "text_encoding.h"
#include "weight_table.h"

namespace wfhost {
namespace {

// Every line has 3 + stride fields so that the columns line up. A row with fewer weights than the
// stride ends in empty cells: with stride 4 and a count of 2, w2 and w3 stay blank, which tells an
// unused slot from a weight of zero.
std::string Csv(const WeightTable &table) {
    std::string text = "output,first,raw_sum";
    for (int k = 0; k < table.stride; ++k) {
        text += ",w" + std::to_string(k);
    }
    text += "\n";
    for (int out = 0; out < table.dstSize; ++out) {
        const auto slot = static_cast<std::size_t>(out);
        text += std::to_string(out) + "," + std::to_string(table.first[slot]) + "," +
                FormatDouble(table.rawSum[slot]);
        for (int k = 0; k < table.stride; ++k) {
            text += ",";
            if (k < table.count[slot]) {
                text += FormatDouble(table.row(out)[k]);
            }
        }
        text += "\n";
    }
    return text;
}

// Unlike the CSV, a row lists just its own count of weights, so the arrays may differ in length
// and need no padding.
std::string Json(const WeightTable &table, const ResamplingKernel &kernel) {
    std::string text = "{\"kernel\": " + JsonQuote(kernel.label()) +
                       ", \"source\": " + std::to_string(table.srcSize) +
                       ", \"output\": " + std::to_string(table.dstSize) + ", \"rows\": [\n";
    for (int out = 0; out < table.dstSize; ++out) {
        const auto slot = static_cast<std::size_t>(out);
        text += "  {\"output\": " + std::to_string(out) +
                ", \"first\": " + std::to_string(table.first[slot]) +
                ", \"raw_sum\": " + FormatDouble(table.rawSum[slot]) + ", \"weights\": [";
        for (int k = 0; k < table.count[slot]; ++k) {
            text += (k == 0 ? "" : ", ") + FormatDouble(table.row(out)[k]);
        }
        // JSON allows no trailing comma, so the last row ends with a newline alone.
        text += std::string("]}") + (out + 1 < table.dstSize ? ",\n" : "\n");
    }
    return text + "]}\n";
}

} // namespace

int RunWeights(const Arguments &args) {
    std::optional<double> scale;
    std::optional<long long> size;
    bool json = false;
    CommonOptions common;
    CommandLine line(
        "weights", "weights NAME[:P] --scale S [--size N] [--json]",
        "Prints the weight table that resize uses for a line of N source pixels at\n"
        "scale S: for each output pixel the first source index, the raw sum of the\n"
        "kernel values and the weights after normalising (taps past an edge are\n"
        "added to the edge pixel).",
        {{"scale", 's', "S", "scale factor (output size / source size)", PositiveNumber{&scale}},
         {"size", 'n', "N", "source pixels in the line (default 16)", &size},
         {"json", 0, "", "print JSON instead of CSV", &json},
         common.memoryOption("weight tables"),
         common.pluginOption()});
    if (!line.parse(args)) {
        return 0;
    }
    line.expectPositionals(1, 1, "kernel NAME[:P]");
    const KernelChoice choice = ParseKernelChoice(line.positionals()[0]);
    if (!scale) {
        throw UsageError("missing --scale S");
    }
    const long long pixels = size.value_or(16);
    // The range is checked while the value is still a long long, so the casts to int below cannot
    // change it.
    if (pixels < 1 || pixels > kMaxImageDimension) {
        throw UsageError("--size must be between 1 and " + std::to_string(kMaxImageDimension));
    }
    const int outputs = ScaledDimension(static_cast<int>(pixels), *scale, "output line");
    // Locals are destroyed in reverse order, so the kernel goes before the catalogue and the
    // library it was made from. Keep the declarations in this order.
    const PluginLibrary library = common.openPlugin();
    const Catalogue catalogue = OfferedEntries(library);
    const ResamplingKernel kernel(catalogue, choice);
    const WeightTable table =
        BuildWeightTable(kernel, static_cast<int>(pixels), outputs, common.memoryCap());
    const std::string text = json ? Json(table, kernel) : Csv(table);
    std::fputs(text.c_str(), stdout);
    return 0;
}

} // namespace wfhost
