// The messages of the V4L2 backend's failures, each thrown as a CameraError
// (a std::runtime_error that keeps the system's error number).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "model/format.h"

namespace uvc::v4l2 {

// A failure that came from a system call; error is its errno value, so that
// callers can tell a busy camera from a broken one.
class CameraError : public std::runtime_error {
public:
    CameraError(int error, const std::string& message) : std::runtime_error(message), error(error) {}
    const int error;
};

// Whether errno err says the camera's node is gone (unplugged, or going):
// it no longer exists, or its driver let go of it.
bool camera_gone(int err) noexcept;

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

// VIDIOC_STREAMON failed with errno err for a mode. A USB camera answers
// ENOSPC when the bus has not enough bandwidth left for the mode, and the
// message says so and what to try instead.
[[noreturn]] void throw_streamon_error(const std::string& node, int err, uint32_t width,
                                       uint32_t height, uint32_t fps, Format capture_format,
                                       bool usb);

// Throws unless the field order a driver set (V4L2_FIELD_*) is progressive:
// NONE, or ANY, which a driver may answer for the one order it has. Fields
// of interlaced video are not captured.
void require_progressive(const std::string& node, uint32_t field);

// Another program changed the camera's format while a start was setting it
// up, again on the second try.
[[noreturn]] void throw_format_changed(const std::string& node);

// Frames of an earlier capture still hold the camera's buffers, and this
// kernel cannot let a new stream have the camera before they are released.
[[noreturn]] void throw_held_by_frames(const std::string& node);

}  // namespace uvc::v4l2
