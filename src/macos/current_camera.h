// The platform object of a device's camera, as it is now: a camera plugged in
// again is a new object, which the device uses from then on. Read on any
// thread, replaced on the notification thread.
#pragma once

#include <mutex>
#include <utility>

#include "macos/platform.h"

namespace uvc {

class CurrentCamera {
public:
    explicit CurrentCamera(platform::CameraRef camera) : camera_(std::move(camera)) {}

    platform::CameraRef get() const {
        std::lock_guard lock(mutex_);
        return camera_;
    }

    void replace(platform::CameraRef camera) {
        std::lock_guard lock(mutex_);
        camera_.swap(camera);  // the old one goes after the lock is given back
    }

private:
    mutable std::mutex mutex_;
    platform::CameraRef camera_;
};

}  // namespace uvc
