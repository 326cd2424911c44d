// The macOS backend's listing and opening, which the backend choice forwards to.
#pragma once

#include <memory>
#include <vector>

#include "model/device.h"

namespace uvc::macos {

// Cameras in the platform's discovery order, indexed from 0.
std::vector<DeviceInfo> list_devices();
// Discovers afresh and opens the camera at that position; throws
// "Device index out of range" past the end.
std::shared_ptr<Device> open_device(unsigned int index);

}  // namespace uvc::macos
