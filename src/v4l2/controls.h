// The controls of a V4L2 capture node (VIDIOC_QUERY_EXT_CTRL, falling back to
// VIDIOC_QUERYCTRL on older drivers, VIDIOC_QUERYMENU, VIDIOC_G_EXT_CTRLS and
// VIDIOC_S_EXT_CTRLS). Each call opens the node for itself: controls need no
// stream, so they work while the camera is stopped, while this process
// captures from it and while another program streams it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/control.h"

namespace uvc::v4l2 {

// The node's integer (64-bit ones too), boolean, menu (integer menus too,
// their numbers as labels) and button controls, in the driver's order, with
// their current values. Disabled controls, control classes and the other
// types (string, bitmask, compound and arrays) are left out.
std::vector<Control> list_controls(const std::string& node);

// Throws std::invalid_argument for an unknown name or a button, and the
// ioctl's error when the driver cannot read the value.
int64_t read_control(const std::string& node, std::string_view name);

// Throws std::invalid_argument for an unknown name or a value the control
// does not take (model/control.h), and a CameraError with the driver's
// reason when the camera refuses the value.
void write_control(const std::string& node, std::string_view name, int64_t value);

}  // namespace uvc::v4l2
