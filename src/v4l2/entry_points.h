// The V4L2 backend's listing and opening, which the backend choice forwards to.
#pragma once

#include <memory>
#include <vector>

#include "model/device.h"

namespace uvc::v4l2 {

// Video capture nodes by node number, indexed from 0. Throws the system's
// reason when file descriptors or memory run out.
std::vector<DeviceInfo> list_devices();
// Lists afresh and opens the camera at that position; throws
// "Device index out of range" past the end, the permission message when
// this user may not open its node, and the system's reason when file
// descriptors run out.
std::shared_ptr<Device> open_device(unsigned int index);

}  // namespace uvc::v4l2
