/*
 * Ties a kernel state to the record that made it and wraps each plug-in operation in a PluginCall.
 * A non-null state_ means ownership: create supplies it, moves hand it over, and release gives it
 * to destroy.
 */
#include "owned_state.h"

#include <utility>

#include "plugin_call.h"

namespace wfhost {
namespace {

KernelState *Created(const WindowFuncPluginInfo &record, std::int16_t param, const char *subject) {
    PluginCall call(PluginCallKind::Create, subject, param);
    return call.finish(record.create(call.pinned(param)));
}

} // namespace

OwnedState::OwnedState(const WindowFuncPluginInfo &record, std::int16_t param, const char *subject)
    : record_(&record), subject_(subject), state_(Created(record, param, subject)) {}

OwnedState::~OwnedState() {
    release();
}

OwnedState::OwnedState(OwnedState &&other) noexcept
    : record_(other.record_), subject_(other.subject_),
      state_(std::exchange(other.state_, nullptr)) {}

OwnedState &OwnedState::operator=(OwnedState &&other) noexcept {
    if (this != &other) {
        // The old state must go first, while record_ still names the record whose destroy belongs
        // to it.
        release();
        record_ = other.record_;
        subject_ = other.subject_;
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

std::int32_t OwnedState::radius() const {
    PluginCall call(PluginCallKind::Radius, subject_, 0);
    return call.finish(record_->getRadius(state_));
}

double OwnedState::operator()(double x) const {
    PluginCall call(PluginCallKind::Evaluate, subject_, 0, x);
    return call.finish(record_->evaluate(call.pinned(x), state_));
}

void OwnedState::release() noexcept {
    if (state_ != nullptr) {
        PluginCall call(PluginCallKind::Destroy, subject_, 0);
        // state_ is cleared before destroy runs, so a second release finds null and does nothing.
        record_->destroy(std::exchange(state_, nullptr));
        call.finish();
    }
}

} // namespace wfhost
