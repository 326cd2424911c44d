// The readers of one device's slot: every item put into the slot goes to each
// of them too, shared (model/shared_delivery.h). With no reader, delivering
// costs one atomic load.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "model/reader_queue.h"

namespace uvc {

template <typename Item>
class ReaderHub {
public:
    // Readers made after the device has gone make no frames.
    void set_maker(typename FrameMaker<Item>::Make make) {
        make_ = std::make_shared<FrameMaker<Item>>(std::move(make));
    }
    FrameMaker<Item>& maker() noexcept { return *make_; }

    std::shared_ptr<Reader> add(size_t depth) {
        if (depth == 0) throw std::invalid_argument("depth must be at least 1");
        std::lock_guard lock(mutex_);
        auto reader = std::make_shared<ReaderQueue<Item>>(depth, make_, capturing_);
        prune();
        readers_.push_back(reader);
        count_.store(readers_.size(), std::memory_order_release);
        return reader;
    }

    bool any() const noexcept { return count_.load(std::memory_order_acquire) != 0; }

    void deliver(std::shared_ptr<Item> item) noexcept {
        if (!any()) return;
        std::shared_ptr<SharedDelivery<Item>> delivery;
        try {
            delivery = std::make_shared<SharedDelivery<Item>>(std::move(item));
        } catch (...) {
            return;  // out of memory: the readers miss this frame
        }
        std::lock_guard lock(mutex_);
        bool gone = false;
        for (const auto& weak : readers_) {
            const auto reader = weak.lock();
            if (!reader || !reader->deliver(delivery)) gone = true;
        }
        if (gone) prune();
    }

    void capture_started() noexcept {
        for_each([](ReaderQueue<Item>& reader) { reader.capture_started(); }, true);
    }
    void capture_stopped() noexcept {
        for_each([](ReaderQueue<Item>& reader) { reader.capture_stopped(); }, false);
    }
    // Leaves whether capture runs as it is (passing capturing_ would read it
    // outside the lock, and could undo a stop made meanwhile).
    void camera_absent() noexcept {
        for_each([](ReaderQueue<Item>& reader) { reader.camera_absent(); }, std::nullopt);
    }

private:
    // capturing: what capture does from now on; none: as it was.
    template <typename Fn>
    void for_each(Fn fn, std::optional<bool> capturing) noexcept {
        std::lock_guard lock(mutex_);
        if (capturing) capturing_ = *capturing;
        for (const auto& weak : readers_)
            if (const auto reader = weak.lock()) fn(*reader);
        prune();
    }

    // Forgets readers that were dropped or closed; the caller holds the lock.
    void prune() noexcept {
        std::erase_if(readers_, [](const std::weak_ptr<ReaderQueue<Item>>& weak) {
            const auto reader = weak.lock();
            return !reader || reader->closed();
        });
        count_.store(readers_.size(), std::memory_order_release);
    }

    std::shared_ptr<FrameMaker<Item>> make_ =
        std::make_shared<FrameMaker<Item>>([](std::shared_ptr<Item>) { return nullptr; });
    std::mutex mutex_;
    std::vector<std::weak_ptr<ReaderQueue<Item>>> readers_;
    std::atomic<size_t> count_{0};
    bool capturing_ = false;
};

}  // namespace uvc
