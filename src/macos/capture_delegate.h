// The device's delegate: receives sample buffers on the delivery queue and
// connection notifications on whatever thread the platform posts them.
//
// It is shared-owned so that a notification handler already running when its
// device goes keeps what it uses alive. On Apple systems the platform object
// UVCCaptureDelegate forwards to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "macos/platform.h"
#include "model/connection_callbacks.h"
#include "model/frame_slot.h"

namespace uvc {

// What a running capture hears of cameras coming and going.
class ConnectionListener {
public:
    virtual void camera_connected(const platform::CameraRef& camera) = 0;
    virtual void camera_disconnected(const platform::CameraRef& camera) = 0;

protected:
    ~ConnectionListener() = default;
};

class CaptureDelegate {
public:
    // A delegate that puts each frame into slot and reports connection
    // changes to callbacks, both shared with the device: a delivery or a
    // notification that keeps the delegate alive keeps them too.
    static std::shared_ptr<CaptureDelegate> create(std::shared_ptr<FrameSlot> slot,
                                                   std::shared_ptr<const ConnectionCallbacks> callbacks);

    // Numbers the frames of a capture from 0; called before it starts.
    void restart_sequence() noexcept { next_sequence_.store(0, std::memory_order_relaxed); }

    // captureOutput:didOutputSampleBuffer:fromConnection:
    void capture_output(platform::SampleBuffer& sample) noexcept;
    // captureOutput:didDropSampleBuffer:fromConnection:, once per frame the
    // platform dropped: counted, and a gap in the frame numbers.
    void capture_dropped() noexcept;
    // handleDeviceConnected: / handleDeviceDisconnected:, with the
    // notification's camera: passed on to the capture listening, if any.
    void handle_device_connected(const platform::CameraRef& camera) const;
    void handle_device_disconnected(const platform::CameraRef& camera) const;

    // The capture that connection notifications go to; empty for none.
    void listen(std::weak_ptr<ConnectionListener> listener);

    // The camera is lost: waiters learn of it, then on_disconnected runs.
    void report_lost() const;
    // The camera is back (its frames follow): on_connected runs.
    void report_back() const;
    void drop_waiting_frame() noexcept { slot_->clear(); }

    platform::DelegatePeer& peer() const noexcept { return *peer_; }

private:
    CaptureDelegate(std::shared_ptr<FrameSlot> slot,
                    std::shared_ptr<const ConnectionCallbacks> callbacks)
        : slot_(std::move(slot)), callbacks_(std::move(callbacks)) {}
    void report(ConnectionCallbacks::Kind kind) const;
    std::shared_ptr<ConnectionListener> listener() const;

    const std::shared_ptr<FrameSlot> slot_;
    const std::shared_ptr<const ConnectionCallbacks> callbacks_;
    platform::DelegatePeerRef peer_;
    std::atomic<uint64_t> next_sequence_{0};
    mutable std::mutex listener_mutex_;
    std::weak_ptr<ConnectionListener> listener_;
};

// Undoes the read-only lock and the retain that delivery took for a frame.
void release_locked_pixel_buffer(void* pixel_buffer) noexcept;

// Microseconds of a presentation time: truncated toward zero, 0 for a
// negative or NaN time, saturated when too large.
uint64_t timestamp_microseconds(double seconds) noexcept;

}  // namespace uvc
