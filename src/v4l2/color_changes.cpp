#include "v4l2/color_changes.h"

#include <linux/videodev2.h>

#include "v4l2/capture_api.h"
#include "v4l2/system_calls.h"

namespace uvc::v4l2 {

bool watch_source_changes(int fd) noexcept {
    v4l2_event_subscription subscription{};
    subscription.type = V4L2_EVENT_SOURCE_CHANGE;
    return xioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &subscription) == 0;
}

bool take_source_changes(int fd) noexcept {
    bool changed = false;
    v4l2_event event{};
    while (xioctl(fd, VIDIOC_DQEVENT, &event) == 0)
        changed = changed || event.type == V4L2_EVENT_SOURCE_CHANGE;
    return changed;
}

std::optional<FrameColor> reported_color(int fd, uint32_t buffer_type) noexcept {
    CaptureFormat format(buffer_type);
    if (xioctl(fd, VIDIOC_G_FMT, &format.format) != 0) return std::nullopt;
    return format.color();
}

}  // namespace uvc::v4l2
