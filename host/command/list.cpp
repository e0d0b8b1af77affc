/*
 * Lists the plug-in's catalogue while leaving the reading and calling of its records to a
 * PluginWorker. RunList asks the worker for the catalogue's extent, then has Describe request each
 * record's facts and its radius, and prints the rows as a table or JSON. A worker's death comes
 * back as a value, not an exception, and becomes a line in a shared list of problems. That list is
 * printed after the rows and decides the exit status, so a bad record costs its own details but
 * not the rest of the listing.
 */
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands.h"
#include "error.h"
#include "isolated_catalogue.h"
#include "options.h"
#include "plugin_worker.h"
#include "resampling_kernel.h"
#include "text_encoding.h"
#include "text_table.h"

namespace wfhost {
namespace {

// Holds what either printer needs, so that both show the same facts. Describe fills it step by
// step, and a row returned early is still printable.
struct Row {
    std::size_t index;
    std::string name;
    std::optional<std::string> label; // UTF-8; nullopt when there is no parameter
    bool hasParam;
    // Meaningful only when hasParam is true; the printers show "-" or null otherwise.
    int min, max, defaultValue;
    // Empty when the record has no operations or the worker died on the request; shown as "?" or
    // null.
    std::optional<int> radius;
};

// In the worker: the radius of the record's state at its default, or
// nothing when none can be made.
std::string RadiusTask(const PluginLibrary &library, const std::string &request,
                       const WorkerProgress &) {
    // The request holds a single integer, the catalogue index that Describe writes. A record is
    // named by index because an address in one process means nothing in another.
    MessageReader reader(request);
    const WindowFuncPluginInfo &record =
        WorkerRecord(library, static_cast<std::size_t>(reader.integer()));
    MessageWriter reply;
    try {
        reply.addFlag(true).add(
            static_cast<std::int64_t>(ResamplingKernel(record, std::nullopt).radius()));
    } catch (const Error &) {
        reply.addFlag(false); // a record whose default state cannot be made shows no radius
    }
    return reply.bytes();
}

const WorkerTask kRadiusTask = {"radius", RadiusTask};
// RunList gives the worker this list when creating it, and Describe then asks for the radius by
// the task's name. A further kind of request needs its task added here.
const WorkerTask kListTasks[] = {kCatalogueExtentTask, kRecordFactsTask, kRadiusTask};

// A row of the table, from what the worker read of the record; what went
// wrong on the way joins `problems`.
Row Describe(std::size_t index, PluginWorker &worker, std::chrono::milliseconds limit,
             std::vector<std::string> &problems) {
    // These placeholders are what the user sees if the record cannot be read: the name "?", no
    // parameter and an unknown radius.
    Row row{index, "?", std::nullopt, false, 0, 0, 0, std::nullopt};
    const std::variant<RecordFacts, WorkerDeath> read = IsolatedRecordFacts(worker, index, limit);
    const std::string where = "[" + std::to_string(index) + "]";
    if (const auto *death = std::get_if<WorkerDeath>(&read)) {
        // The name is not known yet, so the message carries only the index, as in "[3]: ..."; a
        // failure on the radius below can add the name.
        problems.push_back(where + ": " + death->text());
        return row;
    }
    const RecordFacts &record = std::get<RecordFacts>(read);
    row.name = record.shownName();
    row.hasParam = record.label.has_value();
    row.min = record.paramMin;
    row.max = record.paramMax;
    row.defaultValue = record.paramDefault;
    if (record.label) {
        // The dots are added after the conversion to UTF-8 and become part of the label, so
        // ParamCaption and ParamMeaning see them too.
        row.label = ShownShiftJis(record.label->bytes) + (record.label->ends ? "" : "...");
    }
    // Without operations no state can be made, so the worker is not asked. This is not counted as
    // a problem and leaves the exit status alone.
    if (!record.hasOperations()) {
        return row;
    }
    const WorkerResult radius = worker.run(
        kRadiusTask.name, MessageWriter().add(static_cast<std::int64_t>(index)).bytes(), limit);
    if (const auto *death = std::get_if<WorkerDeath>(&radius)) {
        problems.push_back(where + " " + row.name + ": " + death->text());
        return row;
    }
    MessageReader reader(std::get<std::string>(radius));
    if (reader.flag()) {
        row.radius = static_cast<int>(reader.integer());
    }
    return row;
}

// "-" means that the record has no such thing, and "?" that the value could not be found out. The
// headings are the first row, so AlignColumns takes their widths into account.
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

// Every object has the same keys, with null for what is absent, so a reader need not test for
// missing ones. With no rows the result is "[", a newline and "]", still a valid array.
std::string PrintJson(const std::vector<Row> &rows) {
    std::string text = "[\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row &row = rows[i];
        text += "  {\"index\": " + std::to_string(row.index) +
                ", \"name\": " + JsonQuote(row.name) +
                ", \"parameter\": " + (row.label ? JsonQuote(*row.label) : "null");
        // ParamMeaning may know no translation for a label, so a record can have a parameter and a
        // null meaning.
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
        // The comma goes after every object but the last: of three rows, those at 0 and 1 get one
        // and the row at 2 does not.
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
        "list", "list [--json] [--plugin PATH] [--time-limit SECONDS]",
        "Prints the plug-in's catalogue: index, name, parameter label (converted from\n"
        "Shift-JIS to UTF-8, with its English meaning beside it when wfhost knows\n"
        "it), range, default, and the radius of a state made with the default.\n"
        "Names and labels are printed with every byte that is not printable as \\xNN.\n"
        "The plug-in runs in a process of its own: a record whose reading or call\n"
        "crashes, hangs past the time limit or ends the process is listed with what\n"
        "could be read, and said on standard error; the status is then 1.",
        {{"json", 0, "", "print the catalogue as JSON", &json},
         common.pluginOption(),
         common.timeLimitOption()});
    if (!line.parse(args)) {
        return 0;
    }
    line.expectPositionals(0, 0, "");
    // Only the path is resolved here, and the worker gets it. Calling openPlugin() instead would
    // load the plug-in into this process and lose the isolation.
    const std::string path = common.pluginPath();
    PluginWorker worker(path, kListTasks);
    const std::chrono::milliseconds limit = common.recordTimeLimit();
    const CatalogueExtent extent = IsolatedCatalogueExtent(worker, limit);
    std::vector<std::string> problems;
    // Death is tested first, because a size of 0 then does not show that the plug-in is empty.
    // Records counted before the death are still listed below.
    if (extent.death) {
        problems.push_back("the catalogue: " + extent.death->text());
    } else if (extent.size == 0) {
        throw Error("plug-in '" + path + "' offers no window functions");
    } else if (!extent.endsWithNull) {
        problems.push_back("the catalogue has no end within " +
                           std::to_string(Catalogue::kMaxSize) + " records; the list stops there");
    }
    std::vector<Row> rows;
    for (std::size_t i = 0; i < extent.size; ++i) {
        rows.push_back(Describe(i, worker, limit, problems));
    }
    const std::string text = json ? PrintJson(rows) : PrintTable(rows);
    std::fputs(text.c_str(), stdout);
    // Flushed before the problems are printed, so that they follow the listing when both streams
    // go to the same place.
    std::fflush(stdout);
    for (const std::string &problem : problems) {
        std::fprintf(stderr, "wfhost list: %s\n", problem.c_str());
    }
    // One problem is enough for status 1: if the second of three records crashes, three rows are
    // printed, one message follows and the status is 1.
    return problems.empty() ? 0 : 1;
}

} // namespace wfhost
