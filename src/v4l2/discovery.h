// Finding the capture nodes under /dev and describing each as a camera.
#pragma once

#include <string>
#include <vector>

#include "model/format.h"

namespace uvc::v4l2 {

struct CaptureNode {
    DeviceInfo info;
    std::string path;  // /dev/videoN
};

// One entry per video capture node with streaming, by node number; metadata,
// output and memory-to-memory nodes are skipped. A node this user may not
// open is listed (named from sysfs) when it is its device's first node, so
// that opening it explains the permission problem instead of hiding it.
std::vector<CaptureNode> capture_nodes();

}  // namespace uvc::v4l2
