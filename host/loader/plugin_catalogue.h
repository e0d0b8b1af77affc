// A plug-in's catalogue as the protocol hands it out: the records from index
// 0 up to the first null, in order, looked up by name.
#ifndef WFHOST_PLUGIN_CATALOGUE_H
#define WFHOST_PLUGIN_CATALOGUE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "windowfuncs.h"

namespace wfhost {

class Catalogue {
public:
    // Enumeration stops at this bound so that a plug-in whose entry point
    // never returns null cannot make it loop forever.
    static constexpr std::uint32_t kMaxSize = 4096;

    explicit Catalogue(GetWindowFuncPluginInfoFn entryPoint);

    // False when the bound was reached without a null.
    bool endsWithNull() const { return records_.size() < kMaxSize; }

    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    const WindowFuncPluginInfo *operator[](std::size_t index) const { return records_[index]; }
    auto begin() const { return records_.begin(); }
    auto end() const { return records_.end(); }

    // The record whose name is exactly `name`, or null.
    const WindowFuncPluginInfo *named(std::string_view name) const;
    // The records' names in catalogue order, separated by ", ".
    std::string names() const;

private:
    std::vector<const WindowFuncPluginInfo *> records_;
};

// A record's name for messages and tables: "(unnamed)" when it is null.
std::string RecordName(const WindowFuncPluginInfo &record);

} // namespace wfhost

#endif
