#include "v4l2/entry_points.h"

#include <errno.h>

#include <stdexcept>

#include "v4l2/device_v4l2.h"
#include "v4l2/discovery.h"
#include "v4l2/errors.h"
#include "v4l2/system_calls.h"

namespace uvc::v4l2 {

std::vector<DeviceInfo> list_devices() {
    std::vector<DeviceInfo> result;
    for (CaptureNode& node : capture_nodes()) result.push_back(std::move(node.info));
    return result;
}

std::shared_ptr<Device> open_device(unsigned int index) {
    std::vector<CaptureNode> nodes = capture_nodes();
    if (index >= nodes.size()) throw std::runtime_error("Device index out of range");
    const CaptureNode& node = nodes[index];
    if (!open_node(node.path)) throw_open_error(node.path, errno);
    return std::make_shared<DeviceV4L2>(node.info, node.key);
}

}  // namespace uvc::v4l2
