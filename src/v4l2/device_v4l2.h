// The Device of a V4L2 capture node.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "model/device.h"
#include "model/fork_generation.h"
#include "v4l2/camera_identity.h"
#include "v4l2/buffer_frame.h"
#include "v4l2/capture_loop.h"
#include "model/connection_callbacks.h"

namespace uvc {

class DeviceV4L2 final : public Device {
public:
    // key: how its camera is found, wherever its node is numbered now.
    DeviceV4L2(const DeviceInfo& info, v4l2::CameraKey key);
    ~DeviceV4L2() override;

    void start(uint32_t width, uint32_t height, uint32_t fps, Format capture_format,
               std::optional<Format> output_format) override;
    void stop() override;
    std::shared_ptr<Frame> get_frame() override;
    std::shared_ptr<Frame> wait_frame(std::optional<std::chrono::nanoseconds> timeout,
                                      const WaitAbandon& abandon) override;
    CaptureStats stats() override;
    bool is_running() const override {
        return !inherited() && running_->load(std::memory_order_acquire);
    }
    const DeviceInfo& info() const override { return info_; }
    std::vector<FormatInfo> get_supported_formats() override;
    void set_on_connected(DeviceCallback callback) override;
    void set_on_disconnected(DeviceCallback callback) override;
    std::vector<Control> controls() override;
    int64_t get_control(const std::string& name) override;
    void set_control(const std::string& name, int64_t value) override;

    // Compressed frames that could not be decoded when taken.
    uint64_t damaged_frames() const noexcept {
        return decode_counts_.damaged.load(std::memory_order_relaxed);
    }
    // Compressed frames decoded whole although libjpeg warned of stray bytes.
    uint64_t frames_with_warnings() const noexcept {
        return decode_counts_.warned.load(std::memory_order_relaxed);
    }

private:
    // Whether a forked child inherited this object. There it is inert: the
    // capture thread exists only in the parent, and the stream is the parent's.
    bool inherited() const noexcept { return made_in_ != fork_generation(); }

    // The node the camera has now; it may have moved since the listing.
    // Throws "Camera … is not connected" when it is not there.
    std::string current_node() const;

    const DeviceInfo info_;
    const v4l2::CameraKey key_;
    const std::shared_ptr<v4l2::BufferSlot> slot_ = std::make_shared<v4l2::BufferSlot>();
    const std::shared_ptr<ConnectionCallbacks> callbacks_ = std::make_shared<ConnectionCallbacks>();
    // Shared with the capture thread, which clears it when it cannot go on.
    const std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
    v4l2::DecodeCounts decode_counts_;
    const uint64_t made_in_ = fork_generation();

    std::mutex lifecycle_mutex_;  // serialises start, stop and destruction
    std::shared_ptr<v4l2::CaptureLoop> loop_;  // also after it gave up, until stop or start
};

}  // namespace uvc
