#include "v4l2/errors.h"

#include <errno.h>

#include <cstring>
#include <stdexcept>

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

}  // namespace uvc::v4l2
