#include "v4l2/discovery.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "v4l2/capture_api.h"
#include "v4l2/enumeration.h"
#include "v4l2/errors.h"
#include "v4l2/system_calls.h"
#include "v4l2/unique_ids.h"
#include "v4l2/utf8_text.h"

namespace uvc::v4l2 {

namespace {

constexpr uint32_t kUnwantedCaps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_VIDEO_OUTPUT_MPLANE |
                                   V4L2_CAP_VIDEO_M2M | V4L2_CAP_VIDEO_M2M_MPLANE |
                                   kMediaControllerIoCap;

std::string text(const __u8* bytes, size_t size) {
    const auto* begin = reinterpret_cast<const char*>(bytes);
    return std::string(begin, strnlen(begin, size));
}

// Whether path is the character device sysfs describes, and not a stale or
// foreign file under that name.
bool is_device_node(const std::string& path, const SysfsNode& sysfs) {
    struct stat status{};
    if (::stat(path.c_str(), &status) != 0) {
        if (ran_out(errno)) throw_system_error("Failed to look at " + path, errno);
        return false;
    }
    return S_ISCHR(status.st_mode) && status.st_rdev == makedev(sysfs.major, sysfs.minor);
}

std::optional<CaptureNode> describe(const SysfsNode& sysfs) {
    const std::string& path = sysfs.dev_path;
    if (!is_device_node(path, sysfs)) return std::nullopt;
    UniqueFd fd = open_node(path);
    if (!fd) {
        if (ran_out(errno)) throw_open_error(path, errno);
        if ((errno != EACCES && errno != EPERM) || sysfs.index != 0) return std::nullopt;
        return CaptureNode{{sysfs.label, "", 0}, path, sysfs.key};
    }
    v4l2_capability capability{};
    if (xioctl(fd.get(), VIDIOC_QUERYCAP, &capability) || !is_camera_node(capability) ||
        !offers_delivered_format(fd.get(), capture_type(capability)))
        return std::nullopt;
    const std::string card = text(capability.card, sizeof capability.card);
    CaptureNode node{{valid_utf8(card), "", 0}, path, sysfs.key};
    if (node.key.identity.empty())
        node.key.identity =
            bus_identity(text(capability.bus_info, sizeof capability.bus_info), card);
    return node;
}

}  // namespace

bool is_camera_node(const v4l2_capability& capability) noexcept {
    const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS)
                              ? capability.device_caps
                              : capability.capabilities;
    return (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) &&
           (caps & V4L2_CAP_STREAMING) &&
           !(caps & kUnwantedCaps);
}

std::vector<CaptureNode> capture_nodes() {
    std::vector<CaptureNode> nodes;
    for (const SysfsNode& sysfs : video_nodes("/sys"))
        if (std::optional<CaptureNode> node = describe(sysfs)) nodes.push_back(std::move(*node));
    std::vector<CameraKey> keys;
    for (const CaptureNode& node : nodes) keys.push_back(node.key);
    const std::vector<std::string> ids = unique_ids(keys);
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].info.unique_id = ids[i];
        nodes[i].info.index = static_cast<uint32_t>(i);
    }
    return nodes;
}

std::optional<CaptureNode> find_camera(const CameraKey& key) {
    std::vector<CaptureNode> nodes = capture_nodes();
    std::vector<CameraKey> keys;
    for (const CaptureNode& node : nodes) keys.push_back(node.key);
    const std::optional<size_t> found = find_key(keys, key);
    if (!found) return std::nullopt;
    return std::move(nodes[*found]);
}

}  // namespace uvc::v4l2
