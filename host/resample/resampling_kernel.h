// A chosen catalogue entry with a live state: the host's side of the calling
// protocol. Picks a record by name, keeps the parameter within
// paramMin..paramMax (starting from paramDefault), and holds the state that
// the record's create made until the ResamplingKernel goes.
#ifndef WFHOST_RESAMPLING_KERNEL_H
#define WFHOST_RESAMPLING_KERNEL_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loader.h"
#include "owned_state.h"
#include "plugin_catalogue.h"

namespace wfhost {

// A catalogue entry by name, with a parameter or none (the default).
struct KernelChoice {
    std::string name;
    std::optional<long long> param;
};

// The plug-in's catalogue; throws Error when it offers no entries.
Catalogue OfferedEntries(const PluginLibrary &library);

// Exact name first, then a unique case-insensitive match; throws Error
// listing the names on offer.
const WindowFuncPluginInfo &FindEntry(const Catalogue &catalogue, std::string_view name);

// Largest radius the host accepts from a plug-in; anything wider would make
// tap tables absurdly large.
inline constexpr int kMaxKernelRadius = 1024;

class ResamplingKernel {
public:
    // Throws Error when the record lacks an operation, the parameter is
    // outside the record's range (or given to a record without one), create
    // returns null, or the radius is not 1..kMaxKernelRadius.
    ResamplingKernel(const WindowFuncPluginInfo &record, std::optional<long long> param);
    ResamplingKernel(const Catalogue &catalogue, const KernelChoice &choice);

    double operator()(double x) const { return state_(x); }
    int radius() const { return radius_; }
    int param() const { return param_; }
    bool hasParam() const { return record().paramName != nullptr; }
    // The record's name, printable (RecordName).
    std::string name() const { return RecordName(record()); }
    const WindowFuncPluginInfo &record() const { return state_.record(); }
    const OwnedState &state() const { return state_; }
    // "Lanczos:3", or "Bilinear" for a record without a parameter.
    std::string label() const;

private:
    int param_;
    OwnedState state_;
    int radius_;
};

// "Lanczos:3", or "Bilinear" for a record without a parameter.
std::string KernelLabel(const WindowFuncPluginInfo &record, int param);

// The parameter label in UTF-8 as it may be shown (ShownShiftJis), or
// nullopt for a record without one.
std::optional<std::string> ParamLabel(const WindowFuncPluginInfo &record);

// What a parameter label means in English, for the labels this host knows
// ("半径" radius, "シャープ" sharpness, "ぼかし" blur); nullopt for others.
std::optional<std::string> ParamMeaning(std::string_view utf8Label);

// The label as people read it: "半径 (radius)" for a label this host knows,
// the label as it is for any other.
std::string ParamCaption(std::string_view utf8Label);

} // namespace wfhost

#endif
