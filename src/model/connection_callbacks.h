// A device's two connection callbacks, shared with whatever thread reports
// connection changes (the platform's notification thread, a capture thread).
// Replacing one takes effect at the next notification; a notification
// already running keeps the callback it read alive.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "model/device.h"

namespace uvc {

class ConnectionCallbacks {
public:
    enum class Kind { Connected, Disconnected };

    // An empty callback removes the installed one.
    void set(Kind kind, DeviceCallback callback) {
        auto shared = callback ? std::make_shared<const DeviceCallback>(std::move(callback)) : nullptr;
        std::lock_guard lock(mutex_);
        // The replaced callback is destroyed after the lock is given back.
        (kind == Kind::Connected ? connected_ : disconnected_).swap(shared);
    }

    // nullptr when none is installed.
    std::shared_ptr<const DeviceCallback> get(Kind kind) const {
        std::lock_guard lock(mutex_);
        return kind == Kind::Connected ? connected_ : disconnected_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const DeviceCallback> connected_;
    std::shared_ptr<const DeviceCallback> disconnected_;
};

}  // namespace uvc
