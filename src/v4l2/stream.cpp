#include "v4l2/stream.h"

#include <errno.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "v4l2/enumeration.h"
#include "v4l2/errors.h"
#include "v4l2/pixel_formats.h"
#include "v4l2/system_calls.h"

namespace uvc::v4l2 {

namespace {

struct Choice {
    uint32_t fourcc = 0;
    std::optional<Fraction> interval;  // none: the driver enumerates no interval
};

bool offers_size(const OfferedFormat& offered, Size size) {
    if (std::find(offered.sizes.begin(), offered.sizes.end(), size) != offered.sizes.end())
        return true;
    return std::any_of(offered.ranges.begin(), offered.ranges.end(),
                       [&](const SizeRange& range) { return holds_size(range, size); });
}

// The preferred pixel format of the requested kind that offers exactly the
// size and a rate within half a frame per second of the request.
std::optional<Choice> choose(int fd, const std::string& node, const CaptureRequest& request) {
    const Size size{request.width, request.height};
    std::optional<Choice> best;
    for (const OfferedFormat& candidate : offered_formats(fd, node)) {
        if (candidate.format != request.format || !offers_size(candidate, size)) continue;
        if (best && preference(best->fourcc) <= preference(candidate.fourcc)) continue;
        const std::vector<IntervalRange> intervals =
            offered_intervals(fd, node, candidate.fourcc, size);
        if (intervals.empty())
            best = Choice{candidate.fourcc, std::nullopt};
        else if (const auto interval = choose_interval(intervals, request.fps))
            best = Choice{candidate.fourcc, interval};
    }
    return best;
}

[[noreturn]] void throw_unsupported(const CaptureRequest& request) {
    throw std::runtime_error(
        unsupported_format_message(request.width, request.height, request.fps,
                                   capture_format_name(request.format)));
}

v4l2_pix_format set_format(BufferPool& pool, const CaptureRequest& request, uint32_t fourcc) {
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = request.width;
    format.fmt.pix.height = request.height;
    format.fmt.pix.pixelformat = fourcc;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (const int err = xioctl(pool.fd(), VIDIOC_S_FMT, &format))
        throw_ioctl_error(pool.node(), "VIDIOC_S_FMT", err);
    const v4l2_pix_format& set = format.fmt.pix;
    // A driver snaps a size it does not have to one it has: that is not the
    // mode asked for.
    if (set.width != request.width || set.height != request.height || set.pixelformat != fourcc)
        throw_unsupported(request);
    return set;
}

void set_interval(BufferPool& pool, const CaptureRequest& request, std::optional<Fraction> wanted) {
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    const Fraction interval = wanted.value_or(Fraction{1, request.fps});
    if (interval.denominator == 0) return;
    parameters.parm.capture.timeperframe = {interval.numerator, interval.denominator};
    const int err = xioctl(pool.fd(), VIDIOC_S_PARM, &parameters);
    // A driver without rate control runs at its own rate, which is all it offers.
    if (err == ENOTTY || (err == EINVAL && !wanted)) return;
    if (err) throw_ioctl_error(pool.node(), "VIDIOC_S_PARM", err);
    if (!(parameters.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) return;
    const v4l2_fract& set = parameters.parm.capture.timeperframe;
    const double rate = rate_of({set.numerator, set.denominator});
    if (rate > 0.0 && std::abs(rate - request.fps) > 0.5) throw_unsupported(request);
}

StreamLayout layout_of(const v4l2_pix_format& set, Format format) {
    StreamLayout layout{set.width, set.height, format, set.bytesperline, 0};
    if (layout.stride == 0) layout.stride = size_t{set.width} * (format == Format::RGBA ? 4
                                                              : format == Format::YUY2 ? 2
                                                                                       : 1);
    layout.image_bytes = image_bytes(format, set.height, layout.stride);
    return layout;
}

void map_buffers(BufferPool& pool) {
    v4l2_requestbuffers request{};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (const int err = xioctl(pool.fd(), VIDIOC_REQBUFS, &request))
        throw_ioctl_error(pool.node(), "VIDIOC_REQBUFS", err);
    if (request.count == 0)
        throw std::runtime_error("VIDIOC_REQBUFS failed on " + pool.node() + ": no buffers");
    for (uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer = mapped_capture_buffer(index);
        if (const int err = xioctl(pool.fd(), VIDIOC_QUERYBUF, &buffer))
            throw_ioctl_error(pool.node(), "VIDIOC_QUERYBUF", err);
        if (buffer.length < pool.layout().image_bytes)
            throw std::runtime_error("VIDIOC_QUERYBUF on " + pool.node() + ": buffer of " +
                                     std::to_string(buffer.length) + " bytes, a frame needs " +
                                     std::to_string(pool.layout().image_bytes));
        Mapping mapping = map_buffer(pool.fd(), buffer.length, buffer.m.offset);
        if (!mapping.data()) throw_ioctl_error(pool.node(), "mmap", errno);
        pool.add_buffer(std::move(mapping));
    }
}

void queue_and_stream(BufferPool& pool) {
    for (uint32_t index = 0; index < pool.buffer_count(); ++index) {
        v4l2_buffer buffer = mapped_capture_buffer(index);
        if (const int err = xioctl(pool.fd(), VIDIOC_QBUF, &buffer))
            throw_ioctl_error(pool.node(), "VIDIOC_QBUF", err);
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (const int err = xioctl(pool.fd(), VIDIOC_STREAMON, &type))
        throw_ioctl_error(pool.node(), "VIDIOC_STREAMON", err);
}

}  // namespace

std::shared_ptr<BufferPool> start_stream(const std::string& node, const CaptureRequest& request) {
    UniqueFd fd = open_node(node);
    if (!fd) throw_open_error(node, errno);
    auto pool = std::make_shared<BufferPool>(std::move(fd), node);

    const std::optional<Choice> choice = choose(pool->fd(), node, request);
    if (!choice) throw_unsupported(request);
    const v4l2_pix_format set = set_format(*pool, request, choice->fourcc);
    set_interval(*pool, request, choice->interval);
    pool->set_layout(layout_of(set, request.format));
    map_buffers(*pool);
    queue_and_stream(*pool);
    return pool;
}

}  // namespace uvc::v4l2
