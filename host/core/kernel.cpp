/*
 * Finds a plug-in's record by name and turns it into a live kernel state. The catalogue holds
 * borrowed record pointers taken from the library; a kernel keeps one of them and calls create,
 * getRadius, evaluate and destroy through it, so the record must outlive the kernel. Construction
 * checks the operations, then the parameter, then the state and its radius, and each failure is
 * reported as an Error.
 */
#include "kernel.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "error.h"
#include "text_encoding.h"

namespace wfhost {

Catalogue::Catalogue(const PluginLibrary &library) : records_(library.catalogue()) {
    if (records_.empty()) {
        throw Error("plug-in '" + library.path() + "' offers no window functions");
    }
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

// An exact match returns at once, even after a looser one was seen. Case-folded matches are
// counted, since a lone one is accepted but several are ambiguous: with "Cubic" and "CUBIC" on
// offer, "cubic" throws while "CUBIC" finds its record. Records without a name can't be found
// here.
const WindowFuncPluginInfo &Catalogue::find(std::string_view name) const {
    const auto lower = [](std::string_view text) {
        std::string result(text);
        // The lambda takes unsigned char because tolower is undefined for negative values other
        // than EOF, which a plain char may hold.
        std::transform(result.begin(), result.end(), result.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return result;
    };
    const WindowFuncPluginInfo *folded = nullptr;
    int foldedMatches = 0;
    for (const WindowFuncPluginInfo *record : records_) {
        if (record->name == nullptr) {
            continue;
        }
        if (name == record->name) {
            return *record;
        }
        if (lower(name) == lower(record->name)) {
            folded = record;
            ++foldedMatches;
        }
    }
    if (foldedMatches == 1) {
        return *folded;
    }
    throw Error("unknown kernel '" + std::string(name) + "'; choose one of: " + names());
}

Kernel::Kernel(const Catalogue &catalogue, const KernelChoice &choice)
    : Kernel(catalogue.find(choice.name), choice.param) {}

Kernel::Kernel(const WindowFuncPluginInfo &record, std::optional<long long> param)
    : record_(&record) {
    const std::string name = record.name != nullptr ? record.name : "(unnamed)";
    if (record.create == nullptr || record.evaluate == nullptr || record.getRadius == nullptr ||
        record.destroy == nullptr) {
        throw Error("kernel " + name + " lacks one of its operations: the plug-in is broken");
    }
    long long value = 0;
    if (record.paramName == nullptr) {
        if (param) {
            throw Error("kernel " + name + " takes no parameter");
        }
    } else {
        // The record's own default goes through the same range check as a parameter given by the
        // user.
        value = param.value_or(record.paramDefault);
        if (value < record.paramMin || value > record.paramMax) {
            throw Error("parameter " + std::to_string(value) + " of kernel " + name +
                        " is outside its range " + std::to_string(record.paramMin) + ".." +
                        std::to_string(record.paramMax));
        }
    }
    // Set before create is called, because label() reads param_ for the error messages below.
    param_ = static_cast<int>(value);
    state_ = record.create(static_cast<std::int16_t>(param_));
    if (state_ == nullptr) {
        throw Error("the plug-in could not create a " + label() + " state (out of memory)");
    }
    radius_ = record.getRadius(state_);
    if (radius_ < 1 || radius_ > kMaxKernelRadius) {
        const int reported = radius_;
        // A constructor that throws never reaches the destructor, so the state must be released
        // here. The radius was copied beforehand for the message.
        record.destroy(std::exchange(state_, nullptr));
        throw Error("kernel " + label() + " reports radius " + std::to_string(reported) +
                    ", outside 1.." + std::to_string(kMaxKernelRadius));
    }
}

Kernel::~Kernel() {
    if (state_ != nullptr) {
        record_->destroy(state_);
    }
}

// Taking the state away from the source makes sure it is destroyed once. The moved-from kernel
// keeps its record but must not be evaluated.
Kernel::Kernel(Kernel &&other) noexcept
    : record_(other.record_), state_(std::exchange(other.state_, nullptr)), param_(other.param_),
      radius_(other.radius_) {}

std::string Kernel::label() const {
    std::string text = record_->name != nullptr ? record_->name : "(unnamed)";
    if (hasParam()) {
        text += ":" + std::to_string(param_);
    }
    return text;
}

std::optional<std::string> ParamLabel(const WindowFuncPluginInfo &record) {
    if (record.paramName == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> utf8 = ShiftJisToUtf8(record.paramName);
    if (!utf8) {
        throw Error("the parameter label of kernel " +
                    std::string(record.name != nullptr ? record.name : "(unnamed)") +
                    " is not valid Shift-JIS");
    }
    return utf8;
}

} // namespace wfhost
