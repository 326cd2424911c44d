// The platform-neutral handle of one opened camera and the two entry points
// that a backend supplies.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "model/format.h"
#include "model/frame.h"

namespace uvc {

using DeviceCallback = std::function<void()>;

class Device {
public:
    virtual ~Device() = default;
    virtual void start(uint32_t width, uint32_t height, uint32_t fps, Format capture_format,
                       std::optional<Format> output_format) = 0;
    virtual void stop() = 0;
    virtual std::shared_ptr<Frame> get_frame() = 0;
    virtual bool is_running() const = 0;
    virtual const DeviceInfo& info() const = 0;
    virtual std::vector<FormatInfo> get_supported_formats() = 0;
    virtual void set_on_connected(DeviceCallback callback) = 0;
    virtual void set_on_disconnected(DeviceCallback callback) = 0;
};

std::vector<DeviceInfo> list_devices_impl();
std::shared_ptr<Device> open_device_impl(unsigned int index);
std::shared_ptr<Device> open_device_impl(const DeviceInfo& info);

}  // namespace uvc
