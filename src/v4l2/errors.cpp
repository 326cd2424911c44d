#include "v4l2/errors.h"

#include <errno.h>

#include <cstring>
#include <stdexcept>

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

}  // namespace

void throw_open_error(const std::string& node, int err) {
    if (err == EACCES || err == EPERM) throw std::runtime_error(permission_message(node));
    if (err == EBUSY) throw std::runtime_error(busy_message(node));
    throw std::runtime_error("Failed to open " + node + ": " + std::strerror(err));
}

void throw_ioctl_error(const std::string& node, const char* request, int err) {
    const std::string detail = std::string(" (") + request + ": " + std::strerror(err) + ")";
    if (err == EBUSY) throw std::runtime_error(busy_message(node) + detail);
    if (err == EACCES || err == EPERM) throw std::runtime_error(permission_message(node) + detail);
    throw std::runtime_error(std::string(request) + " failed on " + node + ": " +
                             std::strerror(err));
}

std::string unsupported_format_message(uint32_t width, uint32_t height, uint32_t fps,
                                       Format capture_format) {
    return "Unsupported format: " + std::to_string(width) + "x" + std::to_string(height) + "@" +
           std::to_string(fps) + " " + std::string(capture_format_name(capture_format));
}

}  // namespace uvc::v4l2
