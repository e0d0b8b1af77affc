#include "plugin_catalogue.h"

namespace wfhost {

Catalogue::Catalogue(GetWindowFuncPluginInfoFn entryPoint) {
    for (std::uint32_t index = 0; index < kMaxSize; ++index) {
        const WindowFuncPluginInfo *record = entryPoint(index);
        if (record == nullptr) {
            break;
        }
        records_.push_back(record);
    }
}

const WindowFuncPluginInfo *Catalogue::named(std::string_view name) const {
    for (const WindowFuncPluginInfo *record : records_) {
        if (record->name != nullptr && name == record->name) {
            return record;
        }
    }
    return nullptr;
}

std::string Catalogue::names() const {
    std::string list;
    for (const WindowFuncPluginInfo *record : records_) {
        if (record->name != nullptr) {
            list += (list.empty() ? "" : ", ") + std::string(record->name);
        }
    }
    return list;
}

std::string RecordName(const WindowFuncPluginInfo &record) {
    return record.name != nullptr ? record.name : "(unnamed)";
}

} // namespace wfhost
