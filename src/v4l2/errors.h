// The messages of the V4L2 backend's failures, each thrown as
// std::runtime_error.
#pragma once

#include <string>

namespace uvc::v4l2 {

// Opening the node failed with errno err: permission, busy or the system's text.
[[noreturn]] void throw_open_error(const std::string& node, int err);

// An ioctl failed with errno err; the message names the request (for
// example "VIDIOC_S_FMT") and the node. EBUSY and EACCES get the same
// explanations as opening does.
[[noreturn]] void throw_ioctl_error(const std::string& node, const char* request, int err);

}  // namespace uvc::v4l2
