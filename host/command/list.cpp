#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "error.h"
#include "options.h"
#include "resampling_kernel.h"
#include "text_encoding.h"
#include "text_table.h"

namespace wfhost {
namespace {

struct Row {
    std::size_t index;
    std::string name;
    std::optional<std::string> label; // UTF-8; nullopt when there is no parameter
    bool hasParam;
    int min, max, defaultValue;
    std::optional<int> radius;
};

Row Describe(std::size_t index, const WindowFuncPluginInfo &record) {
    Row row{index,
            RecordName(record),
            std::nullopt,
            record.paramName != nullptr,
            record.paramMin,
            record.paramMax,
            static_cast<int>(record.paramDefault),
            std::nullopt};
    try {
        row.label = ParamLabel(record);
    } catch (const Error &) {
        row.label = "?";
    }
    try {
        row.radius = ResamplingKernel(record, std::nullopt).radius();
    } catch (const Error &) {
        // A record whose default state cannot be made shows no radius.
    }
    return row;
}

std::string PrintTable(const std::vector<Row> &rows) {
    std::vector<std::vector<std::string>> cells = {
        {"index", "name", "parameter", "range", "default", "radius"}};
    for (const Row &row : rows) {
        cells.push_back(
            {std::to_string(row.index), row.name, row.label ? ParamCaption(*row.label) : "-",
             row.hasParam ? std::to_string(row.min) + ".." + std::to_string(row.max) : "-",
             row.hasParam ? std::to_string(row.defaultValue) : "-",
             row.radius ? std::to_string(*row.radius) : "?"});
    }
    return AlignColumns(cells);
}

std::string PrintJson(const std::vector<Row> &rows) {
    std::string text = "[\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row &row = rows[i];
        text += "  {\"index\": " + std::to_string(row.index) +
                ", \"name\": " + JsonQuote(row.name) +
                ", \"parameter\": " + (row.label ? JsonQuote(*row.label) : "null");
        const std::optional<std::string> meaning =
            row.label ? ParamMeaning(*row.label) : std::nullopt;
        text += ", \"meaning\": " + (meaning ? JsonQuote(*meaning) : "null");
        if (row.hasParam) {
            text += ", \"min\": " + std::to_string(row.min) +
                    ", \"max\": " + std::to_string(row.max) +
                    ", \"default\": " + std::to_string(row.defaultValue);
        } else {
            text += ", \"min\": null, \"max\": null, \"default\": null";
        }
        text += ", \"radius\": " + (row.radius ? std::to_string(*row.radius) : "null") + "}" +
                (i + 1 < rows.size() ? ",\n" : "\n");
    }
    return text + "]\n";
}

} // namespace

int RunList(const Arguments &args) {
    bool json = false;
    CommonOptions common;
    CommandLine line(
        "list", "list [--json] [--plugin PATH]",
        "Prints the plug-in's catalogue: index, name, parameter label (converted from\n"
        "Shift-JIS to UTF-8, with its English meaning beside it when wfhost knows\n"
        "it), range, default, and the radius of a state made with the default.",
        {{"json", 0, "", "print the catalogue as JSON", &json}, common.pluginOption()});
    if (!line.parse(args)) {
        return 0;
    }
    line.expectPositionals(0, 0, "");
    const PluginLibrary library = common.openPlugin();
    const Catalogue catalogue = OfferedEntries(library);
    std::vector<Row> rows;
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        rows.push_back(Describe(i, *catalogue[i]));
    }
    const std::string text = json ? PrintJson(rows) : PrintTable(rows);
    std::fputs(text.c_str(), stdout);
    return 0;
}

} // namespace wfhost
