// The messages of the V4L2 backend's failures, each thrown as a CameraError
// (a std::runtime_error that keeps the system's error number).
#pragma once

#include <stdexcept>
#include <string>

namespace uvc::v4l2 {

// A failure that came from a system call; error is its errno value, so that
// callers can tell a busy camera from a broken one.
class CameraError : public std::runtime_error {
public:
    CameraError(int error, const std::string& message) : std::runtime_error(message), error(error) {}
    const int error;
};

// Whether errno err says the process or the system ran out of something
// (descriptors, memory) rather than anything about one camera.
bool ran_out(int err) noexcept;

// Opening the node failed with errno err: permission, busy or the system's text.
[[noreturn]] void throw_open_error(const std::string& node, int err);

// An ioctl failed with errno err; the message names the request (for
// example "VIDIOC_S_FMT") and the node. EBUSY and EACCES get the same
// explanations as opening does.
[[noreturn]] void throw_ioctl_error(const std::string& node, const char* request, int err);

// Any other system call failed with errno err: "<action>: <strerror>".
[[noreturn]] void throw_system_error(const std::string& action, int err);

// The device's own camera is not among the cameras present now.
[[noreturn]] void throw_not_connected(const std::string& name, const std::string& unique_id);

}  // namespace uvc::v4l2
