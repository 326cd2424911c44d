// The kernel's device events (uevents), read from its netlink socket: the
// only source there is on a system without a udev daemon.
#pragma once

#include <string_view>

namespace uvc::v4l2 {

// Whether one kernel uevent datagram ("add@/devices/…\0ACTION=add\0
// SUBSYSTEM=video4linux\0…") announces a new video node.
bool announces_video_node(std::string_view datagram) noexcept;

// Reads every waiting datagram from a uevent socket; whether one announced a
// new video node, or events were lost.
bool drain_uevents(int fd) noexcept;

}  // namespace uvc::v4l2
