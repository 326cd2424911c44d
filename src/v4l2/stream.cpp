#include "v4l2/stream.h"

#include <errno.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "model/frame_rate.h"
#include "v4l2/color_changes.h"
#include "v4l2/enumeration.h"
#include "v4l2/errors.h"
#include "v4l2/held_queues.h"
#include "v4l2/pixel_formats.h"
#include "v4l2/system_calls.h"

namespace uvc::v4l2 {

namespace {

// Another program set the camera's format after this start had set it and
// before the queue was this start's (the format cannot change after that).
struct FormatChanged {};

struct Choice {
    uint32_t fourcc = 0;
    std::optional<Fraction> interval;  // none: the driver enumerates no interval
};

// What the driver says of itself (VIDIOC_QUERYCAP) that a stream needs.
struct Driver {
    bool keeps_dequeued_buffers = true;
    bool on_usb = false;
    uint32_t buffer_type = kSinglePlanar;
};

bool offers_size(const OfferedFormat& offered, Size size) {
    if (std::find(offered.sizes.begin(), offered.sizes.end(), size) != offered.sizes.end())
        return true;
    return std::any_of(offered.ranges.begin(), offered.ranges.end(),
                       [&](const SizeRange& range) { return holds_size(range, size); });
}

// The preferred pixel format of the requested kind that offers exactly the
// size and a rate within half a frame per second of the request.
std::optional<Choice> choose(const CaptureStream& stream, const CaptureRequest& request) {
    const int fd = stream.fd();
    const std::string& node = stream.node();
    const Size size{request.width, request.height};
    std::optional<Choice> best;
    for (const OfferedFormat& candidate : offered_formats(fd, node, stream.buffer_type())) {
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

Driver query_driver(const CaptureStream& stream) {
    v4l2_capability capability{};
    if (const int err = xioctl(stream.fd(), VIDIOC_QUERYCAP, &capability))
        throw_ioctl_error(stream.node(), "VIDIOC_QUERYCAP", err);
    const auto* driver = reinterpret_cast<const char*>(capability.driver);
    const auto* bus = reinterpret_cast<const char*>(capability.bus_info);
    return {strncmp(driver, "v4l2 loopback", sizeof capability.driver) != 0,
            strncmp(bus, "usb-", 4) == 0, capture_type(capability)};
}

// Throws FormatChanged when the camera's format is no longer the one set.
void check_format_kept(const CaptureStream& stream, const CaptureFormat& set) {
    CaptureFormat now(stream.buffer_type());
    if (const int err = xioctl(stream.fd(), VIDIOC_G_FMT, &now.format))
        throw_ioctl_error(stream.node(), "VIDIOC_G_FMT", err);
    if (!same_layout(now, set)) throw FormatChanged{};
}

// The memory planes a format of this kind comes in: NV12 in one, or luma
// and chroma apart (NM12); every other format in one.
bool planes_fit(Format format, uint32_t planes) {
    return planes == 1 || (format == Format::NV12 && planes == 2);
}

CaptureFormat set_format(CaptureStream& stream, const CaptureRequest& request, uint32_t fourcc) {
    CaptureFormat set(stream.buffer_type(), request.width, request.height, fourcc);
    if (const int err = xioctl(stream.fd(), VIDIOC_S_FMT, &set.format))
        throw_ioctl_error(stream.node(), "VIDIOC_S_FMT", err);
    // A driver snaps a size it does not have to one it has: that is not the
    // mode asked for.
    if (set.width() != request.width || set.height() != request.height ||
        set.pixelformat() != fourcc || !planes_fit(request.format, set.plane_count()))
        throw_unsupported(request);
    require_progressive(stream.node(), set.field());
    return set;
}

void set_interval(CaptureStream& stream, const CaptureRequest& request,
                  std::optional<Fraction> wanted, const CaptureFormat& set) {
    v4l2_streamparm parameters{};
    parameters.type = stream.buffer_type();
    const Fraction interval = wanted.value_or(Fraction{1, request.fps});
    if (interval.denominator == 0) return;
    parameters.parm.capture.timeperframe = {interval.numerator, interval.denominator};
    const int err = xioctl(stream.fd(), VIDIOC_S_PARM, &parameters);
    // A driver without rate control runs at its own rate, which is all it offers.
    if (err == ENOTTY || (err == EINVAL && !wanted)) return;
    if (err) throw_ioctl_error(stream.node(), "VIDIOC_S_PARM", err);
    if (!(parameters.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) return;
    const v4l2_fract& chosen = parameters.parm.capture.timeperframe;
    const double rate = rate_of({chosen.numerator, chosen.denominator});
    if (rate > 0.0 && !serves_rate(rate, rate, request.fps)) {
        // The rates a driver offers depend on the size: another program's
        // size may be why the rate is not the one enumerated for ours.
        check_format_kept(stream, set);
        throw_unsupported(request);
    }
}

StreamLayout layout_of(const CaptureFormat& set, Format format) {
    const size_t stride =
        set.bytesperline(0) ? set.bytesperline(0) : set.width() * bytes_per_pixel(format);
    if (set.plane_count() == 1)
        return {set.width(), set.height(), format, stride,
                image_bytes(format, set.height(), stride)};
    // NM12: chroma rows hold as many bytes as luma rows.
    const size_t chroma_stride = set.bytesperline(1) ? set.bytesperline(1) : set.width();
    StreamLayout layout{set.width(), set.height(), format, stride, 0, chroma_stride};
    layout.image_bytes = first_plane_bytes(layout) + chroma_plane_bytes(layout);
    return layout;
}

// Maps one plane of a buffer the driver describes; the plane must hold needed bytes.
Mapping map_plane(const CaptureStream& stream, const BufferPlane& plane, size_t needed) {
    if (plane.length < needed)
        throw std::runtime_error("VIDIOC_QUERYBUF on " + stream.node() + ": buffer of " +
                                 std::to_string(plane.length) + " bytes, a frame needs " +
                                 std::to_string(needed));
    Mapping mapping = map_buffer(stream.fd(), plane.length, plane.mem_offset);
    if (!mapping.data()) throw_ioctl_error(stream.node(), "mmap", errno);
    return mapping;
}

void map_buffers(CaptureStream& stream, const CaptureFormat& set) {
    v4l2_requestbuffers request{};
    request.count = kBufferCount;
    request.type = stream.buffer_type();
    request.memory = V4L2_MEMORY_MMAP;
    if (const int err = xioctl(stream.fd(), VIDIOC_REQBUFS, &request))
        throw_ioctl_error(stream.node(), "VIDIOC_REQBUFS", err);
    if (request.count == 0)
        throw std::runtime_error("VIDIOC_REQBUFS failed on " + stream.node() + ": no buffers");
    stream.set_orphans_buffers(request.capabilities & V4L2_BUF_CAP_SUPPORTS_ORPHANED_BUFS);
    // Only videobuf2 reports its capabilities here.
    stream.set_videobuf2_queue(request.capabilities & V4L2_BUF_CAP_SUPPORTS_MMAP);
    // The queue is this stream's now, and with it the format: the buffers
    // were sized for the format the driver has, which must be the one set.
    check_format_kept(stream, set);
    stream.buffers().reserve(std::max<size_t>(request.count, kMostBuffers));
    const StreamLayout& layout = stream.buffers().layout();
    for (uint32_t index = 0; index < request.count; ++index) {
        CaptureBuffer buffer(stream.buffer_type(), index);
        if (const int err = xioctl(stream.fd(), VIDIOC_QUERYBUF, buffer.get()))
            throw_ioctl_error(stream.node(), "VIDIOC_QUERYBUF", err);
        if (plane_count(buffer.buffer()) != set.plane_count())
            throw std::runtime_error("VIDIOC_QUERYBUF on " + stream.node() + ": buffer of " +
                                     std::to_string(plane_count(buffer.buffer())) +
                                     " planes, the format has " +
                                     std::to_string(set.plane_count()));
        Mapping first = map_plane(stream, plane_of(buffer.buffer(), 0), first_plane_bytes(layout));
        Mapping chroma = layout.chroma_stride ? map_plane(stream, plane_of(buffer.buffer(), 1),
                                                          chroma_plane_bytes(layout))
                                              : Mapping();
        stream.buffers().add_buffer(std::move(first), std::move(chroma));
    }
}

void queue_and_stream(CaptureStream& stream, const CaptureRequest& request, const Driver& driver) {
    for (uint32_t index = 0; index < stream.buffers().buffer_count(); ++index) {
        CaptureBuffer buffer(stream.buffer_type(), index);
        if (const int err = xioctl(stream.fd(), VIDIOC_QBUF, buffer.get()))
            throw_ioctl_error(stream.node(), "VIDIOC_QBUF", err);
    }
    int type = static_cast<int>(stream.buffer_type());
    if (const int err = xioctl(stream.fd(), VIDIOC_STREAMON, &type))
        throw_streamon_error(stream.node(), err, request.width, request.height, request.fps,
                             request.format, driver.on_usb);
}

std::shared_ptr<CaptureStream> start_once(const std::string& node, const CaptureRequest& request) {
    UniqueFd fd = open_node(node);
    if (!fd) throw_open_error(node, errno);
    auto stream = std::make_shared<CaptureStream>(std::move(fd), node);

    const Driver driver = query_driver(*stream);
    stream->set_buffer_type(driver.buffer_type);
    stream->buffers().set_keeps_dequeued_buffers(driver.keeps_dequeued_buffers);
    const std::optional<Choice> choice = choose(*stream, request);
    if (!choice) throw_unsupported(request);
    const CaptureFormat set = set_format(*stream, request, choice->fourcc);
    set_interval(*stream, request, choice->interval, set);
    stream->buffers().set_layout(layout_of(set, request.format));
    stream->set_color(set.color());
    map_buffers(*stream, set);
    if (stream->videobuf2_queue() && driver.keeps_dequeued_buffers)
        stream->allow_added_buffers(set.format);
    stream->set_sends_source_changes(watch_source_changes(stream->fd()));
    queue_and_stream(*stream, request, driver);
    return stream;
}

}  // namespace

std::shared_ptr<CaptureStream> start_stream(const std::string& node,
                                            const CaptureRequest& request) {
    refuse_while_held_by_frames(node);
    try {
        return start_once(node, request);
    } catch (const FormatChanged&) {
        // Most likely one change by a program that set its mode and is done.
    }
    try {
        return start_once(node, request);
    } catch (const FormatChanged&) {
        throw_format_changed(node);
    }
}

}  // namespace uvc::v4l2
