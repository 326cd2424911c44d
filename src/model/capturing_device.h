// What every backend's device shares: the descriptor it was opened with, the
// newest-item slot its capture delivers into and waiters wait on, its
// connection callbacks, its counts, and the lifecycle around the capture.
// Start, stop and destruction are serialised by one lock; the running flag
// is set only once capture runs; the slot opens for each capture and closes
// when it ends or fails to start; and a device inherited by a forked child is
// inert there, since the threads its capture would join or post to exist only
// in the parent.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "model/connection_callbacks.h"
#include "model/device.h"
#include "model/fork_generation.h"
#include "model/frame_slot.h"

namespace uvc {

// Item is what the capture puts into the slot: a Frame, or a raw capture that
// becomes a frame only when taken (frame_from). A backend's device derives
// from it, is final, and calls close() first in its destructor: the base
// cannot, since by then the backend's half is gone.
template <typename Item>
class CapturingDevice : public Device {
public:
    void start(uint32_t width, uint32_t height, uint32_t fps, Format capture_format,
               std::optional<Format> output_format) final {
        if (inherited()) throw std::runtime_error(kOpenedBeforeForkMessage);
        std::lock_guard lifecycle(lifecycle_mutex_);
        if (running_->load(std::memory_order_acquire)) return;
        if (capturing_) {  // a capture that could not go on and ended itself
            end_capture();
            capturing_ = false;
        }
        slot_->open();
        try {
            begin_capture(width, height, fps, capture_format, output_format);
        } catch (...) {
            slot_->close();  // drops what a start that failed part-way delivered
            throw;
        }
        capturing_ = true;
        running_->store(true, std::memory_order_release);
    }

    void stop() final {
        if (inherited()) return;
        std::lock_guard lifecycle(lifecycle_mutex_);
        if (!capturing_) return;
        end_capture();
        capturing_ = false;
        running_->store(false, std::memory_order_release);
        slot_->close();
    }

    std::shared_ptr<Frame> get_frame() final {
        if (inherited()) return nullptr;
        std::shared_ptr<Item> item = slot_->take();
        if (!item) return nullptr;
        return frame_from(std::move(item));
    }

    std::shared_ptr<Frame> wait_frame(std::optional<std::chrono::nanoseconds> timeout,
                                      const WaitAbandon& abandon) final {
        if (inherited()) return nullptr;
        const uint64_t ticket = slot_->ticket();
        const auto deadline = deadline_after(timeout);
        // An item that makes no frame (a damaged compressed one) is none: wait on.
        while (std::shared_ptr<Item> item = slot_->wait_take(ticket, deadline, abandon))
            if (std::shared_ptr<Frame> frame = frame_from(std::move(item))) return frame;
        return nullptr;
    }

    CaptureStats stats() final {
        if (inherited()) return {};
        CaptureStats counts = slot_->counts();
        add_taking_counts(counts);
        return counts;
    }

    std::shared_ptr<Reader> reader(size_t depth) final {
        if (inherited()) throw std::runtime_error(kOpenedBeforeForkMessage);
        return slot_->readers().add(depth);
    }

    ReadinessSignal& readiness() final { return slot_->readiness(); }

    bool is_running() const final {
        return !inherited() && running_->load(std::memory_order_acquire);
    }

    const DeviceInfo& info() const final { return info_; }

    void set_on_connected(DeviceCallback callback) final {
        callbacks_->set(ConnectionCallbacks::Kind::Connected, std::move(callback));
    }

    void set_on_disconnected(DeviceCallback callback) final {
        callbacks_->set(ConnectionCallbacks::Kind::Disconnected, std::move(callback));
    }

protected:
    explicit CapturingDevice(const DeviceInfo& info) : info_(info) {
        slot_->close();  // opened by each start
        slot_->readers().set_maker(
            [this](std::shared_ptr<Item> item) { return frame_from(std::move(item)); });
    }

    // What stop() does; in a forked child, leaves everything behind instead.
    void close() noexcept {
        if (!inherited()) {
            stop();
            slot_->readers().maker().detach();  // readers outlive the device
            return;
        }
        slot_->readers().maker().detach_without_waiting();
        leave_behind_in_child();
        // A waiting item's release might wait for a lock that a parent thread
        // held at fork.
        new auto(slot_);
    }

    // Runs fn serialised with start, stop and destruction; throws in a forked
    // child.
    template <typename Fn>
    auto in_lifecycle_order(Fn&& fn) {
        if (inherited()) throw std::runtime_error(kOpenedBeforeForkMessage);
        std::lock_guard lifecycle(lifecycle_mutex_);
        return fn();
    }

    const std::shared_ptr<LatestSlot<Item>> slot_ = std::make_shared<LatestSlot<Item>>();
    // Read by whatever thread reports connection changes.
    const std::shared_ptr<ConnectionCallbacks> callbacks_ = std::make_shared<ConnectionCallbacks>();
    // Shared with a capture thread that may clear it when it cannot go on.
    const std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);

private:
    // Called with the lifecycle lock held, on a device that is not capturing
    // and an open slot. Starts the backend's capture into slot_, or throws and
    // leaves nothing running.
    virtual void begin_capture(uint32_t width, uint32_t height, uint32_t fps,
                               Format capture_format, std::optional<Format> output_format) = 0;
    // Called with the lifecycle lock held, after a successful begin_capture.
    // Afterwards nothing is delivered into slot_ and no connection callback
    // starts.
    virtual void end_capture() noexcept = 0;
    // In a forked child, in place of stopping: leaks what the capture holds,
    // since destroying it would join or wait for threads of the parent.
    virtual void leave_behind_in_child() noexcept = 0;
    // The frame a consumer gets for an item taken from the slot, on the
    // taker's thread; nullptr drops the item.
    virtual std::shared_ptr<Frame> frame_from(std::shared_ptr<Item> item) = 0;
    // Adds what frame_from counted to the slot's counts.
    virtual void add_taking_counts(CaptureStats&) noexcept {}

    bool inherited() const noexcept { return made_in_ != fork_generation(); }

    const uint64_t made_in_ = fork_generation();
    const DeviceInfo info_;
    std::mutex lifecycle_mutex_;
    bool capturing_ = false;  // between begin_capture and end_capture; lifecycle lock
};

}  // namespace uvc
