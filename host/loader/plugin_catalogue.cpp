/*
 * Collects a plug-in's record pointers once, at construction, and answers lookups from that list,
 * reading names afresh from the records. Entry-point calls and reads of name bytes are each
 * bracketed by a PluginCall, finished once the result is in hand. Text for people goes from
 * RecordNameBytes through ShownName to PrintableText, while lookup compares the raw bytes.
 */
#include "plugin_catalogue.h"

#include <cstdio>
#include <cstring>

#include "plugin_call.h"

namespace wfhost {

Catalogue::Catalogue(GetWindowFuncPluginInfoFn entryPoint) {
    for (std::uint32_t index = 0; index < kMaxSize; ++index) {
        PluginCall call(PluginCallKind::Entry, nullptr, index);
        const WindowFuncPluginInfo *record = call.finish(entryPoint(call.pinned(index)));
        if (record == nullptr) {
            break;
        }
        records_.push_back(record);
    }
}

const WindowFuncPluginInfo *Catalogue::named(std::string_view name) const {
    for (const WindowFuncPluginInfo *record : records_) {
        // RecordNameBytes gives an empty view for a null name, so without the null test a search
        // for "" would find an unnamed record. Of duplicates, the first wins.
        if (record->name != nullptr && name == RecordNameBytes(*record)) {
            return record;
        }
    }
    return nullptr;
}

std::string Catalogue::names() const {
    std::string list;
    for (const WindowFuncPluginInfo *record : records_) {
        if (record->name != nullptr) {
            list += (list.empty() ? "" : ", ") + RecordName(*record);
        }
    }
    return list;
}

std::string_view BoundedText(const char *text) {
    return {text, strnlen(text, kMaxNameBytes)};
}

std::string_view RecordNameBytes(const WindowFuncPluginInfo &record) {
    if (record.name == nullptr) {
        return {};
    }
    PluginCall call(PluginCallKind::ReadName, nullptr, 0);
    return call.finish(BoundedText(record.name));
}

std::string PrintableText(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        // Where char is signed, 0xE9 would be negative and print as \xFFFFFFE9.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            text += c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text;
}

std::string ShownName(std::string_view bytes, bool ends) {
    const bool cut = bytes.size() > kShownNameBytes || !ends;
    // Cutting comes before escaping: 64 unprintable bytes show as 256 characters, then "...".
    return PrintableText(bytes.substr(0, kShownNameBytes)) + (cut ? "..." : "");
}

std::string RecordName(const WindowFuncPluginInfo &record) {
    if (record.name == nullptr) {
        return "(unnamed)";
    }
    const std::string_view bytes = RecordNameBytes(record);
    return ShownName(bytes, bytes.size() < kMaxNameBytes);
}

} // namespace wfhost
