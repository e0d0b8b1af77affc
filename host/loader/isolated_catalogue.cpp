/*
 * Each question about a catalogue has two halves: a task that runs in the worker and packs its
 * answer with MessageWriter, and a host function that sends the request, waits up to a limit and
 * unpacks the reply. The messages carry no field names, so the host must read values in exactly
 * the order the task wrote them. When the worker dies, the host gets a WorkerDeath in place of a
 * reply and turns it into an answer too.
 */
#include "isolated_catalogue.h"

#include "error.h"
#include "plugin_call.h"
#include "plugin_catalogue.h"

namespace wfhost {
namespace {

// The text at `text`, read within bounds under a call site that says so.
RecordText ReadText(const char *text, PluginCallKind kind) {
    PluginCall call(kind, nullptr, 0);
    RecordText read;
    // The bytes are copied while the call site still says `kind`, so a crash on a bad pointer is
    // put down to this text.
    read.bytes = std::string(BoundedText(text));
    // A text that fills the whole bound counts as not ending.
    read.ends = read.bytes.size() < kMaxNameBytes;
    call.finish();
    return read;
}

void AddText(MessageWriter &writer, const std::optional<RecordText> &text) {
    // The presence flag comes first and stands alone for a missing text, which keeps a null
    // pointer distinct from an empty string. TakeText relies on this order.
    writer.addFlag(text.has_value());
    if (text) {
        writer.add(text->bytes).addFlag(text->ends);
    }
}

std::optional<RecordText> TakeText(MessageReader &reader) {
    if (!reader.flag()) {
        return std::nullopt;
    }
    RecordText text;
    text.bytes = reader.text();
    text.ends = reader.flag();
    return text;
}

std::string CatalogueExtentTask(const PluginLibrary &library, const std::string &,
                                const WorkerProgress &) {
    // Drops a change left by an earlier call in this thread, so that the one taken below belongs
    // to this catalogue.
    static_cast<void>(TakeFpChange());
    const Catalogue catalogue = library.catalogue();
    const std::optional<FpChange> change = TakeFpChange();
    MessageWriter reply;
    reply.add(static_cast<std::int64_t>(catalogue.size()))
        .addFlag(catalogue.endsWithNull())
        .addFlag(change.has_value());
    // The text follows only when the flag before it is true; the host reads it under the same
    // condition.
    if (change) {
        reply.add(change->text());
    }
    return reply.bytes();
}

std::string RecordFactsTask(const PluginLibrary &library, const std::string &request,
                            const WorkerProgress &) {
    MessageReader reader(request);
    const WindowFuncPluginInfo &record =
        WorkerRecord(library, static_cast<std::size_t>(reader.integer()));
    PluginCall call(PluginCallKind::ReadRecord, nullptr, 0);
    // One copy of the whole record is made under ReadRecord, and the fields are then taken from
    // the copy. Its name and label still point into the plug-in, so ReadText reads them under call
    // kinds of their own.
    const WindowFuncPluginInfo copy = record;
    call.finish();
    MessageWriter reply;
    AddText(reply, copy.name != nullptr
                       ? std::optional<RecordText>(ReadText(copy.name, PluginCallKind::ReadName))
                       : std::nullopt);
    AddText(reply,
            copy.paramName != nullptr
                ? std::optional<RecordText>(ReadText(copy.paramName, PluginCallKind::ReadLabel))
                : std::nullopt);
    // The numbers are widened for the message and narrowed back by the host to the widths of
    // RecordFacts. Functions travel as flags, because their addresses mean nothing in another
    // process.
    reply.add(static_cast<std::int64_t>(copy.paramMin))
        .add(static_cast<std::int64_t>(copy.paramMax))
        .add(static_cast<std::int64_t>(copy.paramDefault))
        .addFlag(copy.create != nullptr)
        .addFlag(copy.evaluate != nullptr)
        .addFlag(copy.getRadius != nullptr)
        .addFlag(copy.destroy != nullptr);
    return reply.bytes();
}

} // namespace

const WorkerTask kCatalogueExtentTask = {"catalogue extent", CatalogueExtentTask};
const WorkerTask kRecordFactsTask = {"record facts", RecordFactsTask};

std::string RecordFacts::shownName() const {
    return name ? ShownName(name->bytes, name->ends) : "(unnamed)";
}

const WindowFuncPluginInfo &WorkerRecord(const PluginLibrary &library, std::size_t index) {
    const auto position = static_cast<std::uint32_t>(index);
    PluginCall call(PluginCallKind::Entry, nullptr, position);
    // The index goes in through pinned and the pointer comes out through finish, which keeps both
    // outside the restoring of the floating-point state.
    const WindowFuncPluginInfo *record = call.finish(library.entryPoint()(call.pinned(position)));
    if (record == nullptr) {
        throw Error("the plug-in's entry point gave null for record " + std::to_string(index) +
                    ", which it had given before");
    }
    return *record;
}

CatalogueExtent IsolatedCatalogueExtent(PluginWorker &worker, std::chrono::milliseconds limit) {
    const WorkerResult result = worker.run(kCatalogueExtentTask.name, "", limit);
    CatalogueExtent extent;
    if (const auto *death = std::get_if<WorkerDeath>(&result)) {
        // Every index before the one that died gave a record.
        extent.size =
            death->kind == PluginCallKind::Entry ? static_cast<std::size_t>(death->argument) : 0;
        extent.endsWithNull = false;
        extent.death = *death;
        return extent;
    }
    MessageReader reader(std::get<std::string>(result));
    extent.size = static_cast<std::size_t>(reader.integer());
    extent.endsWithNull = reader.flag();
    if (reader.flag()) {
        extent.fpChange = reader.text();
    }
    return extent;
}

std::variant<RecordFacts, WorkerDeath> IsolatedRecordFacts(PluginWorker &worker, std::size_t index,
                                                           std::chrono::milliseconds limit) {
    const WorkerResult result =
        worker.run(kRecordFactsTask.name,
                   MessageWriter().add(static_cast<std::int64_t>(index)).bytes(), limit);
    if (const auto *death = std::get_if<WorkerDeath>(&result)) {
        return *death;
    }
    MessageReader reader(std::get<std::string>(result));
    RecordFacts facts;
    // From here the reads mirror RecordFactsTask: name, label, three numbers, four flags. A field
    // added on one side must be added at the same place on the other.
    facts.name = TakeText(reader);
    facts.label = TakeText(reader);
    facts.paramMin = static_cast<std::int16_t>(reader.integer());
    facts.paramMax = static_cast<std::int16_t>(reader.integer());
    facts.paramDefault = static_cast<std::int32_t>(reader.integer());
    facts.create = reader.flag();
    facts.evaluate = reader.flag();
    facts.getRadius = reader.flag();
    facts.destroy = reader.flag();
    return facts;
}

} // namespace wfhost
