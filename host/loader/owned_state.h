// The one owner of a kernel state: made by a record's create, used through
// that record's operations and released through its destroy, exactly once.
#ifndef WFHOST_OWNED_STATE_H
#define WFHOST_OWNED_STATE_H

#include <cstdint>

#include "windowfuncs.h"

namespace wfhost {

class OwnedState {
public:
    // Calls record.create(param), which needs create and destroy to be
    // there. When create returns null (out of memory) the owner is not
    // valid() and none of the record's other operations may be used on it.
    // Every call goes through a PluginCall (plugin_call.h) whose subject is
    // `subject`, text that lives as long as the process (or null).
    OwnedState(const WindowFuncPluginInfo &record, std::int16_t param,
               const char *subject = nullptr);
    ~OwnedState();
    OwnedState(const OwnedState &) = delete;
    OwnedState &operator=(const OwnedState &) = delete;
    OwnedState(OwnedState &&other) noexcept;
    OwnedState &operator=(OwnedState &&other) noexcept;

    bool valid() const { return state_ != nullptr; }
    const WindowFuncPluginInfo &record() const { return *record_; }
    const KernelState *get() const { return state_; }

    std::int32_t radius() const;
    double operator()(double x) const;

private:
    void release() noexcept;

    const WindowFuncPluginInfo *record_;
    const char *subject_;
    KernelState *state_;
};

} // namespace wfhost

#endif
