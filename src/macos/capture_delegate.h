// The device's delegate: receives sample buffers on the delivery queue and
// connection notifications on whatever thread the platform posts them.
//
// It is shared-owned so that a notification handler already running when its
// device goes keeps what it uses alive. On Apple systems the platform object
// UVCCaptureDelegate forwards to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "macos/platform.h"
#include "model/frame_slot.h"

namespace uvc {

class CaptureDelegate {
public:
    // A callback block: it holds its own share of the device's callback, so a
    // handler in flight never reads a callback that is being destroyed.
    using Block = std::shared_ptr<const std::function<void()>>;

    // A delegate that puts each frame into slot, which it shares with the
    // device: a delivery that keeps the delegate alive keeps the slot too.
    static std::shared_ptr<CaptureDelegate> create(std::shared_ptr<FrameSlot> slot);

    Block on_connected_block() const;
    void set_on_connected_block(Block block);
    Block on_disconnected_block() const;
    void set_on_disconnected_block(Block block);

    // Numbers the frames of a capture from 0; called before it starts.
    void restart_sequence() noexcept { next_sequence_.store(0, std::memory_order_relaxed); }

    // captureOutput:didOutputSampleBuffer:fromConnection:
    void capture_output(platform::SampleBuffer& sample) noexcept;
    // handleDeviceConnected: / handleDeviceDisconnected:
    void handle_device_connected() const;
    void handle_device_disconnected() const;

    platform::DelegatePeer& peer() const noexcept { return *peer_; }

private:
    explicit CaptureDelegate(std::shared_ptr<FrameSlot> slot) : slot_(std::move(slot)) {}
    Block read_block(const Block& block) const;
    void replace_block(Block& block, Block replacement);

    const std::shared_ptr<FrameSlot> slot_;
    mutable std::mutex block_mutex_;  // the block properties are set and read on any thread
    Block on_connected_block_;
    Block on_disconnected_block_;
    platform::DelegatePeerRef peer_;
    std::atomic<uint64_t> next_sequence_{0};
};

// Undoes the read-only lock and the retain that delivery took for a frame.
void release_locked_pixel_buffer(void* pixel_buffer) noexcept;

// Microseconds of a presentation time: truncated toward zero, 0 for a
// negative or NaN time, saturated when too large.
uint64_t timestamp_microseconds(double seconds) noexcept;

}  // namespace uvc
