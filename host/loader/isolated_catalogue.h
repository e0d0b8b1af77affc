// A plug-in's catalogue read in a worker process (plugin_worker.h): how far
// it goes, and each record's fields and text, copied out within bounds, so
// that a host can show and judge records whose reading would crash it.
#ifndef WFHOST_ISOLATED_CATALOGUE_H
#define WFHOST_ISOLATED_CATALOGUE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "plugin_worker.h"
#include "windowfuncs.h"

namespace wfhost {

// Text a record points at, read up to its NUL or kMaxNameBytes.
struct RecordText {
    std::string bytes;
    bool ends = true; // a NUL came within the bound
};

// What a record holds, as plain data.
struct RecordFacts {
    std::optional<RecordText> name;  // none when the pointer is null
    std::optional<RecordText> label; // none when the record takes no parameter
    std::int16_t paramMin = 0;
    std::int16_t paramMax = 0;
    std::int32_t paramDefault = 0;
    bool create = false, evaluate = false, getRadius = false, destroy = false; // not null
    bool hasOperations() const { return create && evaluate && getRadius && destroy; }
    // The name as people read it: printable, "(unnamed)" when null, "..."
    // when it runs on past the bound.
    std::string shownName() const;
};

struct CatalogueExtent {
    std::size_t size = 0;                // the records handed out before a null
    bool endsWithNull = true;            // false: the bound was reached, or the entry point died
    std::optional<WorkerDeath> death;    // the entry point's, at index `size`
    std::optional<std::string> fpChange; // what an entry call did to the FP state
};

// The tasks a worker needs for these (add them to its table).
extern const WorkerTask kCatalogueExtentTask;
extern const WorkerTask kRecordFactsTask;

CatalogueExtent IsolatedCatalogueExtent(PluginWorker &worker, std::chrono::milliseconds limit);
std::variant<RecordFacts, WorkerDeath> IsolatedRecordFacts(PluginWorker &worker, std::size_t index,
                                                           std::chrono::milliseconds limit);

// In a worker: record `index`, asked of the entry point again (the same
// index gives the same pointer); throws Error when it is null.
const WindowFuncPluginInfo &WorkerRecord(const PluginLibrary &library, std::size_t index);

} // namespace wfhost

#endif
