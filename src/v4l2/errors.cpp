#include "v4l2/errors.h"

#include <errno.h>

#include <cstring>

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
    throw CameraError(err, std::string(request) + " failed on " + node + ": " +
                               std::strerror(err));
}

void throw_system_error(const std::string& action, int err) {
    throw CameraError(err, action + ": " + std::strerror(err));
}

void throw_not_connected(const std::string& name, const std::string& unique_id) {
    throw CameraError(ENODEV, "Camera " + name + " (" + unique_id + ") is not connected");
}

}  // namespace uvc::v4l2
