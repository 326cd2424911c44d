// Finding the capture nodes through sysfs and describing each as a camera.
#pragma once

#include <linux/videodev2.h>

#include <optional>
#include <string>
#include <vector>

#include "model/format.h"
#include "v4l2/camera_identity.h"

namespace uvc::v4l2 {

struct CaptureNode {
    DeviceInfo info;
    std::string path;  // /dev/videoN
    CameraKey key;     // how the camera is found again
};

// V4L2_CAP_IO_MC (Linux 5.8), spelled out for the older kernel headers that
// wheels are built against.
inline constexpr uint32_t kMediaControllerIoCap = 0x20000000;

// Whether a node that answers VIDIOC_QUERYCAP so streams video capture
// (single- or multi-planar) on its own: not an output, memory-to-memory or metadata node, and not the
// capture end of a media-controller pipeline, which only delivers once its
// pipeline has been configured elsewhere.
bool is_camera_node(const v4l2_capability& capability) noexcept;

// One entry per camera node, by node number: each node in sysfs whose
// device node is really it, that is a camera node and offers a format this
// backend delivers. A node this user may not open is listed (named from
// sysfs) when it is its device's first node, so that opening it explains
// the permission problem instead of hiding it. Throws a CameraError with the
// system's reason when descriptors or memory run out.
std::vector<CaptureNode> capture_nodes();

// The camera with that key among the cameras present now, however its node
// is numbered now; none when it is not connected.
std::optional<CaptureNode> find_camera(const CameraKey& key);

}  // namespace uvc::v4l2
