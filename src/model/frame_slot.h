// The newest-frame slot a backend shares between the thread that delivers
// frames and the threads that take them. It never queues: an item put while
// another waits replaces it.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "model/frame.h"

namespace uvc {

// Item is what the producer hands over: a Frame, or a backend's raw capture
// that becomes a frame only when someone takes it.
template <typename Item>
class LatestSlot {
public:
    // Stores the item; the one it replaces is destroyed outside the lock, so
    // a release action never runs while a consumer waits for the slot.
    void put(std::shared_ptr<Item> item) noexcept {
        std::shared_ptr<Item> replaced;
        std::lock_guard lock(mutex_);
        replaced = std::exchange(item_, std::move(item));
    }

    // Moves the waiting item out; empty when none waits.
    std::shared_ptr<Item> take() noexcept {
        std::lock_guard lock(mutex_);
        return std::move(item_);
    }

    void clear() noexcept { take(); }

private:
    std::mutex mutex_;
    std::shared_ptr<Item> item_;
};

using FrameSlot = LatestSlot<Frame>;

}  // namespace uvc
