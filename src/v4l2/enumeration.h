// What a capture node offers: its pixel formats, frame sizes and frame
// intervals (VIDIOC_ENUM_FMT, VIDIOC_ENUM_FRAMESIZES,
// VIDIOC_ENUM_FRAMEINTERVALS), restricted to the formats this backend maps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/format.h"
#include "v4l2/mode_rules.h"
#include "v4l2/system_calls.h"

namespace uvc::v4l2 {

struct OfferedFormat {
    uint32_t fourcc;
    Format format;
    std::vector<Size> sizes;  // discrete sizes, or the listed sizes of a range
    std::vector<SizeRange> ranges;  // stepwise/continuous ranges as enumerated
};

// How the enumeration requests reach the driver: xioctl on a capture node,
// or a stand-in that answers them itself (the fuzz targets' driver).
using IoctlCall = int (*)(int fd, unsigned long request, void* argument) noexcept;

// Mapped formats in the driver's order, of the node's buffer type
// (capture_api.h). Throws with the request's name when the driver fails
// otherwise than by ending the list.
std::vector<OfferedFormat> offered_formats(int fd, const std::string& node, uint32_t buffer_type,
                                           IoctlCall ioctl_call = xioctl);

// Whether the driver offers at least one pixel format this backend maps;
// false also when it cannot say.
bool offers_delivered_format(int fd, uint32_t buffer_type) noexcept;

// The frame intervals for one format and size, each as interval_range makes
// it (an interval that names no rate is left out); empty when none is left.
std::vector<IntervalRange> offered_intervals(int fd, const std::string& node, uint32_t fourcc,
                                             Size size, IoctlCall ioctl_call = xioctl);

// Every listed mode: each size of each mapped format, once per discrete
// interval, once for a range (at its fastest rate), and with rate 0 when the
// driver enumerates no interval.
std::vector<FormatInfo> listed_modes(int fd, const std::string& node, uint32_t buffer_type,
                                     IoctlCall ioctl_call = xioctl);

}  // namespace uvc::v4l2
