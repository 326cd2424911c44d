// The device implementation over the platform capture services.
#pragma once

#include <memory>

#include "macos/capture_delegate.h"
#include "macos/current_camera.h"
#include "macos/platform.h"
#include "macos/resumable_capture.h"
#include "model/capturing_device.h"

namespace uvc {

class DeviceMacOS final : public CapturingDevice<Frame> {
public:
    DeviceMacOS(const DeviceInfo& info, platform::CameraRef camera);
    ~DeviceMacOS() override { close(); }

    std::vector<FormatInfo> get_supported_formats() override;
    std::vector<Control> controls() override;
    int64_t get_control(const std::string& name) override;
    void set_control(const std::string& name, int64_t value) override;

private:
    void begin_capture(uint32_t width, uint32_t height, uint32_t fps, Format capture_format,
                       std::optional<Format> output_format) override;
    void end_capture() noexcept override;
    void leave_behind_in_child() noexcept override;
    std::shared_ptr<Frame> frame_from(std::shared_ptr<Frame> frame) override { return frame; }

    const std::shared_ptr<CurrentCamera> camera_;
    const std::shared_ptr<CaptureDelegate> delegate_;
    std::shared_ptr<ResumableCapture> capture_;  // while capturing
};

}  // namespace uvc
