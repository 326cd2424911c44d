#include "v4l2/errors.h"

#include <errno.h>
#include <linux/videodev2.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "v4l2/pixel_formats.h"

namespace uvc::v4l2 {

namespace {

std::string permission_message(const std::string& node) {
    return "Permission denied opening " + node +
           ": the user must be allowed to use the camera, usually by being a member of the "
           "'video' group (sudo usermod -aG video $USER, then log in again)";
}

std::string busy_message(const std::string& node) {
    return "Camera " + node + " is in use by another program";
}

std::string failed_message(const std::string& node, const char* request) {
    return std::string(request) + " failed on " + node + ": ";
}

// The names v4l2-ctl gives the field orders, by V4L2_FIELD_* value.
constexpr std::array<std::string_view, 10> kFieldNames = {
    "any",    "none",      "top",           "bottom",        "interlaced",
    "seq-tb", "seq-bt",    "alternate",     "interlaced-tb", "interlaced-bt"};

}  // namespace

bool camera_gone(int err) noexcept { return err == ENOENT || err == ENODEV || err == ENXIO; }

bool ran_out(int err) noexcept { return err == EMFILE || err == ENFILE || err == ENOMEM; }

void throw_open_error(const std::string& node, int err) {
    if (err == EACCES || err == EPERM) throw CameraError(err, permission_message(node));
    if (err == EBUSY) throw CameraError(err, busy_message(node));
    throw CameraError(err, "Failed to open " + node + ": " + std::strerror(err));
}

void throw_ioctl_error(const std::string& node, const char* request, int err) {
    const std::string detail = std::string(" (") + request + ": " + std::strerror(err) + ")";
    if (err == EBUSY) throw CameraError(err, busy_message(node) + detail);
    if (err == EACCES || err == EPERM) throw CameraError(err, permission_message(node) + detail);
    throw CameraError(err, failed_message(node, request) + std::strerror(err));
}

void throw_system_error(const std::string& action, int err) {
    throw CameraError(err, action + ": " + std::strerror(err));
}

void throw_not_connected(const std::string& name, const std::string& unique_id) {
    throw CameraError(ENODEV, "Camera " + name + " (" + unique_id + ") is not connected");
}

void throw_streamon_error(const std::string& node, int err, uint32_t width, uint32_t height,
                          uint32_t fps, Format capture_format, bool usb) {
    if (err != ENOSPC || !usb) throw_ioctl_error(node, "VIDIOC_STREAMON", err);
    throw std::runtime_error(
        failed_message(node, "VIDIOC_STREAMON") + "not enough USB bandwidth for " +
        mode_text(width, height, fps, capture_format_name(capture_format)) + ": try " +
        (is_compressed(capture_format) ? "" : "MJPEG, ") +
        "a lower rate or size, or another USB port");
}

void require_progressive(const std::string& node, uint32_t field) {
    if (field == V4L2_FIELD_NONE || field == V4L2_FIELD_ANY) return;
    const std::string name =
        field < kFieldNames.size() ? std::string(kFieldNames[field]) : std::to_string(field);
    throw std::runtime_error("Camera " + node + " delivers interlaced video (field order " + name +
                             "): only progressive video can be captured");
}

void throw_format_changed(const std::string& node) {
    throw std::runtime_error(busy_message(node) + " (its format changed while starting)");
}

void throw_held_by_frames(const std::string& node) {
    throw std::runtime_error("Camera " + node +
                             " cannot start while frames of its previous capture are held: "
                             "this kernel frees the camera's buffers only when the last of "
                             "those frames is released");
}

}  // namespace uvc::v4l2
