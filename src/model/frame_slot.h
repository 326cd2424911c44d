// The newest-frame slot a backend shares between the thread that delivers
// frames and the threads that take them. It never queues: a frame put while
// another waits replaces it.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "model/frame.h"

namespace uvc {

class FrameSlot {
public:
    // Stores the frame; the one it replaces is destroyed outside the lock, so
    // a release action never runs while a consumer waits for the slot.
    void put(std::shared_ptr<Frame> frame) noexcept {
        std::shared_ptr<Frame> replaced;
        std::lock_guard lock(mutex_);
        replaced = std::exchange(frame_, std::move(frame));
    }

    // Moves the waiting frame out; empty when none waits.
    std::shared_ptr<Frame> take() noexcept {
        std::lock_guard lock(mutex_);
        return std::move(frame_);
    }

    void clear() noexcept { take(); }

private:
    std::mutex mutex_;
    std::shared_ptr<Frame> frame_;
};

}  // namespace uvc
