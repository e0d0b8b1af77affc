#include "owned_state.h"

#include <utility>

namespace wfhost {

OwnedState::OwnedState(const WindowFuncPluginInfo &record, std::int16_t param)
    : record_(&record), state_(record.create(param)) {}

OwnedState::~OwnedState() {
    release();
}

OwnedState::OwnedState(OwnedState &&other) noexcept
    : record_(other.record_), state_(std::exchange(other.state_, nullptr)) {}

OwnedState &OwnedState::operator=(OwnedState &&other) noexcept {
    if (this != &other) {
        release();
        record_ = other.record_;
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

void OwnedState::release() noexcept {
    if (state_ != nullptr) {
        record_->destroy(std::exchange(state_, nullptr));
    }
}

} // namespace wfhost
