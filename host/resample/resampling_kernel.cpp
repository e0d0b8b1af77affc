/*
 * Turns a plug-in record and an optional parameter into a kernel ready to evaluate, or throws an
 * Error saying why it cannot. FindEntry picks the record by name; the ResamplingKernel constructor
 * then settles the parameter, creates the state and checks its radius, each step using what the
 * earlier ones produced. The remaining functions turn a record or its parameter label into text
 * for messages and display.
 */
#include "resampling_kernel.h"

#include <utility>

#include "error.h"
#include "plugin_call.h"
#include "text_encoding.h"

namespace wfhost {
namespace {

// The parameter to create with: the chosen one or the default, checked
// against the record's range. Also refuses a record that lacks an
// operation, before any of them is called.
int ChosenParam(const WindowFuncPluginInfo &record, std::optional<long long> param) {
    const std::string name = RecordName(record);
    if (record.create == nullptr || record.evaluate == nullptr || record.getRadius == nullptr ||
        record.destroy == nullptr) {
        throw Error("kernel " + name + " lacks one of its operations: the plug-in is broken");
    }
    if (record.paramName == nullptr) {
        if (param) {
            throw Error("kernel " + name + " takes no parameter");
        }
        // A record without a parameter still has a number passed to its create, and that is 0.
        return 0;
    }
    // Compared as long long, before any narrowing: 65539 cut to 16 bits would become 3 and could
    // pass as valid. The record's own default goes through the same check.
    const long long value = param.value_or(record.paramDefault);
    if (value < record.paramMin || value > record.paramMax) {
        throw Error("parameter " + std::to_string(value) + " of kernel " + name +
                    " is outside its range " + std::to_string(record.paramMin) + ".." +
                    std::to_string(record.paramMax));
    }
    return static_cast<int>(value);
}

OwnedState CreatedState(const WindowFuncPluginInfo &record, int param) {
    OwnedState state(record, static_cast<std::int16_t>(param),
                     KeptForever(KernelLabel(record, param)));
    // Checked here so that no later step asks a missing state for its radius or weights.
    if (!state.valid()) {
        throw Error("the plug-in could not create a " + KernelLabel(record, param) +
                    " state (out of memory)");
    }
    return state;
}

int CheckedRadius(const OwnedState &state, int param) {
    // Asked of the live state, since the radius may depend on the parameter it was created with.
    const int radius = state.radius();
    if (radius < 1 || radius > kMaxKernelRadius) {
        throw Error("kernel " + KernelLabel(state.record(), param) + " reports radius " +
                    std::to_string(radius) + ", outside 1.." + std::to_string(kMaxKernelRadius));
    }
    return radius;
}

} // namespace

Catalogue OfferedEntries(const PluginLibrary &library) {
    Catalogue catalogue = library.catalogue();
    if (catalogue.empty()) {
        throw Error("plug-in '" + library.path() + "' offers no window functions");
    }
    return catalogue;
}

// The exact match wins even if other names differ from it only in case. With "Lanczos" and
// "LANCZOS" on offer, "Lanczos" finds the first, while "lanczos" matches both and is refused as
// unknown.
const WindowFuncPluginInfo &FindEntry(const Catalogue &catalogue, std::string_view name) {
    if (const WindowFuncPluginInfo *exact = catalogue.named(name)) {
        return *exact;
    }
    const std::string lower = AsciiLower(name);
    const WindowFuncPluginInfo *folded = nullptr;
    int foldedMatches = 0;
    for (const WindowFuncPluginInfo *record : catalogue) {
        // Records without a name are passed over, as there is nothing to compare.
        if (record->name != nullptr && lower == AsciiLower(RecordNameBytes(*record))) {
            folded = record;
            ++foldedMatches;
        }
    }
    if (foldedMatches == 1) {
        return *folded;
    }
    throw Error("unknown kernel '" + std::string(name) + "'; choose one of: " + catalogue.names());
}

ResamplingKernel::ResamplingKernel(const Catalogue &catalogue, const KernelChoice &choice)
    : ResamplingKernel(FindEntry(catalogue, choice.name), choice.param) {}

ResamplingKernel::ResamplingKernel(const WindowFuncPluginInfo &record,
                                   std::optional<long long> param)
    : param_(ChosenParam(record, param)), state_(CreatedState(record, param_)),
      radius_(CheckedRadius(state_, param_)) {}

std::string ResamplingKernel::label() const {
    return KernelLabel(record(), param_);
}

std::string KernelLabel(const WindowFuncPluginInfo &record, int param) {
    std::string text = RecordName(record);
    // The presence of a parameter name decides, not the value, so a parameter of 0 is still shown.
    if (record.paramName != nullptr) {
        text += ":" + std::to_string(param);
    }
    return text;
}

std::optional<std::string> ParamLabel(const WindowFuncPluginInfo &record) {
    // Leaves before the PluginCall begins, so a null label is not read.
    if (record.paramName == nullptr) {
        return std::nullopt;
    }
    PluginCall call(PluginCallKind::ReadLabel, nullptr, 0);
    const std::string_view bytes = BoundedText(record.paramName);
    call.finish();
    return ShownShiftJis(bytes);
}

std::optional<std::string> ParamMeaning(std::string_view utf8Label) {
    constexpr std::pair<std::string_view, std::string_view> kMeanings[] = {
        {"半径", "radius"}, {"シャープ", "sharpness"}, {"ぼかし", "blur"}};
    for (const auto &[label, meaning] : kMeanings) {
        // An exact byte comparison in UTF-8, so a label has to be converted first, as ParamLabel
        // does.
        if (label == utf8Label) {
            return std::string(meaning);
        }
    }
    return std::nullopt;
}

std::string ParamCaption(std::string_view utf8Label) {
    const std::optional<std::string> meaning = ParamMeaning(utf8Label);
    return std::string(utf8Label) + (meaning ? " (" + *meaning + ")" : "");
}

} // namespace wfhost
