// A chosen catalogue entry with a live state: the host's side of the calling
// protocol. Picks a record by name, keeps the parameter within
// paramMin..paramMax (starting from paramDefault), creates the state and
// releases it through the same record.
#ifndef WFHOST_KERNEL_H
#define WFHOST_KERNEL_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loader.h"

namespace wfhost {

// A catalogue entry by name, with a parameter or none (the default).
struct KernelChoice {
    std::string name;
    std::optional<long long> param;
};

// The records of a loaded plug-in, looked up by name.
class Catalogue {
public:
    explicit Catalogue(const PluginLibrary &library);
    const std::vector<const WindowFuncPluginInfo *> &records() const { return records_; }
    // Exact name first, then a unique case-insensitive match; throws Error
    // listing the names on offer.
    const WindowFuncPluginInfo &find(std::string_view name) const;
    std::string names() const;

private:
    std::vector<const WindowFuncPluginInfo *> records_;
};

// Largest radius the host accepts from a plug-in; anything wider would make
// tap tables absurdly large.
inline constexpr int kMaxKernelRadius = 1024;

class Kernel {
public:
    // Throws Error when the record lacks an operation, the parameter is
    // outside the record's range (or given to a record without one), create
    // returns null, or the radius is not 1..kMaxKernelRadius.
    Kernel(const WindowFuncPluginInfo &record, std::optional<long long> param);
    Kernel(const Catalogue &catalogue, const KernelChoice &choice);
    ~Kernel();
    Kernel(const Kernel &) = delete;
    Kernel &operator=(const Kernel &) = delete;
    Kernel(Kernel &&other) noexcept;
    Kernel &operator=(Kernel &&) = delete;

    double operator()(double x) const { return record_->evaluate(x, state_); }
    int radius() const { return radius_; }
    int param() const { return param_; }
    bool hasParam() const { return record_->paramName != nullptr; }
    const char *name() const { return record_->name; }
    const WindowFuncPluginInfo &record() const { return *record_; }
    // "Lanczos:3", or "Bilinear" for a record without a parameter.
    std::string label() const;

private:
    const WindowFuncPluginInfo *record_;
    KernelState *state_ = nullptr;
    int param_ = 0;
    int radius_ = 0;
};

// The parameter label in UTF-8, or nullopt for a record without one. Throws
// Error when the label is not valid Shift-JIS.
std::optional<std::string> ParamLabel(const WindowFuncPluginInfo &record);

} // namespace wfhost

#endif
