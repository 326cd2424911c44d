// One delivered item as the readers holding it share it: it becomes a frame
// once, when the first of them takes it, and every reader that takes it
// afterwards gets that same frame (one driver buffer behind them all).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "model/frame.h"

namespace uvc {

// Turns an item into a frame the way the device's own takers get it, as long
// as the device exists; nothing once it is gone.
template <typename Item>
class FrameMaker {
public:
    using Make = std::function<std::shared_ptr<Frame>(std::shared_ptr<Item>)>;
    explicit FrameMaker(Make make) : make_(std::move(make)) {}

    std::shared_ptr<Frame> operator()(std::shared_ptr<Item> item) {
        std::shared_lock lock(mutex_);
        if (gone_.load(std::memory_order_acquire)) return nullptr;
        return make_(std::move(item));
    }

    // The device is going: waits for the frames being made.
    void detach() noexcept {
        std::unique_lock lock(mutex_);
        gone_.store(true, std::memory_order_release);
    }

    // In a forked child, where a parent's thread may have held the lock.
    void detach_without_waiting() noexcept { gone_.store(true, std::memory_order_release); }

private:
    std::shared_mutex mutex_;
    std::atomic<bool> gone_{false};
    const Make make_;
};

template <typename Item>
class SharedDelivery {
public:
    explicit SharedDelivery(std::shared_ptr<Item> item) : item_(std::move(item)) {}

    // The frame, made on the first call; nullptr when the item makes none.
    std::shared_ptr<Frame> frame(FrameMaker<Item>& make) {
        std::lock_guard lock(mutex_);
        if (item_) frame_ = make(std::exchange(item_, nullptr));
        return frame_;
    }

private:
    std::mutex mutex_;
    std::shared_ptr<Item> item_;  // until made
    std::shared_ptr<Frame> frame_;
};

}  // namespace uvc
