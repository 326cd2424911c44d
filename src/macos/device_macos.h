// The device implementation over the platform capture services.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "macos/capture_delegate.h"
#include "macos/platform.h"
#include "model/device.h"
#include "model/fork_generation.h"
#include "model/frame_slot.h"

namespace uvc {

class DeviceMacOS final : public Device {
public:
    DeviceMacOS(const DeviceInfo& info, platform::CameraRef camera);
    ~DeviceMacOS() override;

    void start(uint32_t width, uint32_t height, uint32_t fps, Format capture_format,
               std::optional<Format> output_format) override;
    void stop() override;
    std::shared_ptr<Frame> get_frame() override;
    std::shared_ptr<Frame> wait_frame(std::optional<std::chrono::nanoseconds> timeout,
                                      const WaitAbandon& abandon) override;
    CaptureStats stats() override;
    bool is_running() const override {
        return running.load(std::memory_order_acquire) && !inherited();
    }
    const DeviceInfo& info() const override { return device_info; }
    std::vector<FormatInfo> get_supported_formats() override;
    void set_on_connected(DeviceCallback callback) override;
    void set_on_disconnected(DeviceCallback callback) override;
    std::vector<Control> controls() override;
    int64_t get_control(const std::string& name) override;
    void set_control(const std::string& name, int64_t value) override;

private:
    // Whether this object was inherited by a forked child. There it is inert:
    // the threads its platform objects would join or post to exist only in
    // the parent.
    bool inherited() const noexcept { return made_in != fork_generation(); }
    void leave_platform_objects_behind() noexcept;
    void configure_and_start(uint32_t width, uint32_t height, uint32_t fps,
                             Format capture_format);
    // Ends deliveries and notifications; lifecycle_mutex is held.
    void stop_capture() noexcept;
    void release_capture_objects() noexcept;

    const uint64_t made_in = fork_generation();
    DeviceInfo device_info;
    platform::CameraRef device;
    platform::SessionRef session;
    const std::shared_ptr<FrameSlot> slot = std::make_shared<FrameSlot>();
    const std::shared_ptr<ConnectionCallbacks> callbacks = std::make_shared<ConnectionCallbacks>();
    const std::shared_ptr<CaptureDelegate> delegate;
    std::atomic<bool> running{false};

    // What stopping needs in order to wait for a delivery in flight.
    platform::VideoOutputRef output;
    platform::QueueRef queue;
    // Serialises start, stop and destruction of this device.
    std::mutex lifecycle_mutex;
};

}  // namespace uvc
