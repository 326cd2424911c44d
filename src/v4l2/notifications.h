// A device's connection callbacks, shared with its capture thread. Replacing
// one while capture runs takes effect at the next notification.
#pragma once

#include <memory>
#include <mutex>

#include "model/device.h"

namespace uvc::v4l2 {

class Notifications {
public:
    enum class Kind { Connected, Disconnected };

    void set(Kind kind, DeviceCallback callback) {
        auto shared = callback ? std::make_shared<const DeviceCallback>(std::move(callback)) : nullptr;
        std::lock_guard lock(mutex_);
        (kind == Kind::Connected ? connected_ : disconnected_).swap(shared);
    }

    std::shared_ptr<const DeviceCallback> get(Kind kind) const {
        std::lock_guard lock(mutex_);
        return kind == Kind::Connected ? connected_ : disconnected_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const DeviceCallback> connected_;
    std::shared_ptr<const DeviceCallback> disconnected_;
};

}  // namespace uvc::v4l2
