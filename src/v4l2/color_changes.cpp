#include "v4l2/color_changes.h"

#include <linux/videodev2.h>

#include "v4l2/colorimetry.h"
#include "v4l2/system_calls.h"

namespace uvc::v4l2 {

void watch_source_changes(int fd) noexcept {
    v4l2_event_subscription subscription{};
    subscription.type = V4L2_EVENT_SOURCE_CHANGE;
    xioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &subscription);
}

bool take_source_changes(int fd) noexcept {
    bool changed = false;
    v4l2_event event{};
    while (xioctl(fd, VIDIOC_DQEVENT, &event) == 0)
        changed = changed || event.type == V4L2_EVENT_SOURCE_CHANGE;
    return changed;
}

std::optional<FrameColor> reported_color(int fd) noexcept {
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_G_FMT, &format) != 0) return std::nullopt;
    return color_of(format.fmt.pix);
}

}  // namespace uvc::v4l2
