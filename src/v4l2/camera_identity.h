// What sysfs says about each video node, and the identity that recognises a
// camera again after it was unplugged: read from sysfs alone, so it is the
// same with or without udev, before udev has run and whatever udev names the
// camera's links.
//
//   USB camera with a serial number  usb:VID:PID:SERIAL     usb:046d:0825:3F2A19C0
//   USB camera without one           usb:VID:PID@PORT       usb:046d:0825@1-1.2
//   any other device                 BUS_INFO:CARD          platform:vivid-000:vivid
//
// PORT is the USB bus and port path (the USB device's sysfs name, bus 1,
// hub port 1, port 2), so a camera without a serial number keeps its
// identity as long as it is plugged into the same port. The last form needs
// the driver's answer to VIDIOC_QUERYCAP, so the node must be opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uvc::v4l2 {

// How a camera is found again. Several nodes can share an identity (the
// capture interfaces of one USB camera, two cameras with one serial number);
// port and channel tell them apart.
struct CameraKey {
    std::string identity;  // as above; empty while unknown (a node not opened, not on USB)
    std::string port;      // where the device is attached: "1-1.2", "platform:vivid.0"
    std::string channel;   // which of its nodes: the USB interface number, else the node index

    bool operator==(const CameraKey&) const = default;
};

// One video4linux node as sysfs describes it.
struct SysfsNode {
    uint32_t number = 0;   // N of videoN
    std::string dev_path;  // the device node the kernel made: /dev/videoN
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t index = 0;    // the node's position among its device's nodes
    std::string label;     // the driver's name for the node, valid UTF-8
    CameraKey key;         // identity filled in for USB cameras
};

// N of a node named exactly "videoN" (decimal, no sign or leading zero, at
// most 2^32 - 1); none for anything else.
std::optional<uint32_t> video_node_number(std::string_view name);

// Every videoN under <sysfs_root>/class/video4linux with its device numbers,
// by node number. Empty when there is no such directory; throws a
// CameraError when descriptors or memory run out.
std::vector<SysfsNode> video_nodes(const std::string& sysfs_root);

// The identity of a node that is not on USB, from VIDIOC_QUERYCAP's bus_info
// and card (each up to its first NUL).
std::string bus_identity(std::string_view bus_info, std::string_view card);

}  // namespace uvc::v4l2
