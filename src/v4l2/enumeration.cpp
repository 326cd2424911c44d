#include "v4l2/enumeration.h"

#include <errno.h>
#include <linux/videodev2.h>

#include "v4l2/errors.h"
#include "v4l2/pixel_formats.h"
#include "v4l2/system_calls.h"

namespace uvc::v4l2 {

namespace {

// EINVAL ends every V4L2 enumeration; ENOTTY means the driver has none.
bool ends_list(int err) noexcept { return err == EINVAL || err == ENOTTY; }

void add_sizes(int fd, const std::string& node, OfferedFormat& offered, IoctlCall ioctl_call) {
    for (uint32_t index = 0;; ++index) {
        v4l2_frmsizeenum size{};
        size.index = index;
        size.pixel_format = offered.fourcc;
        if (const int err = ioctl_call(fd, VIDIOC_ENUM_FRAMESIZES, &size)) {
            if (ends_list(err)) return;
            throw_ioctl_error(node, "VIDIOC_ENUM_FRAMESIZES", err);
        }
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            offered.sizes.push_back({size.discrete.width, size.discrete.height});
            continue;
        }
        const v4l2_frmsize_stepwise& step = size.stepwise;
        const bool continuous = size.type == V4L2_FRMSIZE_TYPE_CONTINUOUS;
        const SizeRange range{step.min_width,  step.max_width,  continuous ? 1 : step.step_width,
                              step.min_height, step.max_height, continuous ? 1 : step.step_height};
        offered.ranges.push_back(range);
        for (const Size& listed : listed_sizes(range)) offered.sizes.push_back(listed);
        return;  // a range is the only entry
    }
}

// Several pixel formats map to one format (three 32-bit layouts give RGBA):
// each mode is listed once.
void add_once(std::vector<FormatInfo>& modes, const FormatInfo& mode) {
    for (const FormatInfo& listed : modes)
        if (listed.width == mode.width && listed.height == mode.height &&
            listed.fps == mode.fps && listed.format == mode.format)
            return;
    modes.push_back(mode);
}

}  // namespace

std::vector<OfferedFormat> offered_formats(int fd, const std::string& node, uint32_t buffer_type,
                                           IoctlCall ioctl_call) {
    std::vector<OfferedFormat> result;
    for (uint32_t index = 0;; ++index) {
        v4l2_fmtdesc description{};
        description.index = index;
        description.type = buffer_type;
        if (const int err = ioctl_call(fd, VIDIOC_ENUM_FMT, &description)) {
            if (ends_list(err)) break;
            throw_ioctl_error(node, "VIDIOC_ENUM_FMT", err);
        }
        const std::optional<Format> format = format_for_fourcc(description.pixelformat);
        if (!format) continue;
        OfferedFormat offered{description.pixelformat, *format, {}, {}};
        add_sizes(fd, node, offered, ioctl_call);
        result.push_back(std::move(offered));
    }
    return result;
}

bool offers_delivered_format(int fd, uint32_t buffer_type) noexcept {
    for (uint32_t index = 0;; ++index) {
        v4l2_fmtdesc description{};
        description.index = index;
        description.type = buffer_type;
        if (xioctl(fd, VIDIOC_ENUM_FMT, &description)) return false;
        if (format_for_fourcc(description.pixelformat)) return true;
    }
}

std::vector<IntervalRange> offered_intervals(int fd, const std::string& node, uint32_t fourcc,
                                             Size size, IoctlCall ioctl_call) {
    std::vector<IntervalRange> result;
    for (uint32_t index = 0;; ++index) {
        v4l2_frmivalenum interval{};
        interval.index = index;
        interval.pixel_format = fourcc;
        interval.width = size.first;
        interval.height = size.second;
        if (const int err = ioctl_call(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval)) {
            if (ends_list(err)) break;
            throw_ioctl_error(node, "VIDIOC_ENUM_FRAMEINTERVALS", err);
        }
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            const Fraction exact{interval.discrete.numerator, interval.discrete.denominator};
            if (const auto range = interval_range(exact, exact)) result.push_back(*range);
            continue;
        }
        if (const auto range = interval_range(
                {interval.stepwise.min.numerator, interval.stepwise.min.denominator},
                {interval.stepwise.max.numerator, interval.stepwise.max.denominator}))
            result.push_back(*range);
        break;  // a range is the only entry
    }
    return result;
}

std::vector<FormatInfo> listed_modes(int fd, const std::string& node, uint32_t buffer_type,
                                     IoctlCall ioctl_call) {
    std::vector<FormatInfo> modes;
    for (const OfferedFormat& offered : offered_formats(fd, node, buffer_type, ioctl_call)) {
        for (const Size& size : offered.sizes) {
            const std::vector<IntervalRange> intervals =
                offered_intervals(fd, node, offered.fourcc, size, ioctl_call);
            if (intervals.empty()) add_once(modes, {size.first, size.second, 0, offered.format});
            for (const IntervalRange& range : intervals)
                add_once(modes, {size.first, size.second, listed_rate(range), offered.format});
        }
    }
    return modes;
}

}  // namespace uvc::v4l2
