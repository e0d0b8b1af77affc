// A plug-in's catalogue as the protocol hands it out: the records from index
// 0 up to the first null, in order, looked up by name; and the records'
// names, read within bounds and made printable.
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

// The most bytes the host reads of a plug-in's text: a name or label
// without its NUL stops there.
inline constexpr std::size_t kMaxNameBytes = 256;

// The most bytes of a name shown in a message or a table.
inline constexpr std::size_t kShownNameBytes = 64;

// The bytes of NUL-terminated text, at most kMaxNameBytes of them.
std::string_view BoundedText(const char *text);
// A record's name as its bytes, at most kMaxNameBytes; empty when null.
std::string_view RecordNameBytes(const WindowFuncPluginInfo &record);

// `bytes` with every byte that is not printable ASCII as \xNN, so that a
// plug-in's text cannot drive the terminal (escape sequences) or hide in
// what it prints.
std::string PrintableText(std::string_view bytes);

// A name's bytes as shown: printable (PrintableText), at most
// kShownNameBytes of them, with "..." when there are more or when `ends` is
// false (no NUL within the bound).
std::string ShownName(std::string_view bytes, bool ends = true);

// A record's name for messages and tables (ShownName); "(unnamed)" when it
// is null.
std::string RecordName(const WindowFuncPluginInfo &record);

} // namespace wfhost

#endif
