/*
 * Lets callers handle formats and buffers without knowing which V4L2 capture API a node speaks.
 * The buffer type chosen from the node's capabilities is stored in each CaptureFormat and
 * CaptureBuffer, and the accessors branch on it to pick the union member to read. A single-planar
 * format or buffer is presented as having one plane, so per-plane loops work for both.
 */
#include "v4l2/capture_api.h"

#include "v4l2/colorimetry.h"
#include "v4l2/system_calls.h"

namespace uvc::v4l2 {

uint32_t capture_type(const v4l2_capability& capability) noexcept {
    // capabilities covers the whole device, device_caps the opened node alone. Without this
    // choice, a sibling node's single-planar capture could hide that this one is multi-planar.
    const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS)
                              ? capability.device_caps
                              : capability.capabilities;
    if (caps & V4L2_CAP_VIDEO_CAPTURE) return kSinglePlanar;
    return (caps & V4L2_CAP_VIDEO_CAPTURE_MPLANE) ? kMultiPlanar : kSinglePlanar;
}

uint32_t capture_type_of(int fd) noexcept {
    v4l2_capability capability{};
    if (xioctl(fd, VIDIOC_QUERYCAP, &capability)) return kSinglePlanar;
    return capture_type(capability);
}

CaptureFormat::CaptureFormat(uint32_t type, uint32_t width, uint32_t height,
                             uint32_t fourcc) noexcept {
    // Set first, because multi_planar() reads it to pick the union member. Strides and sizes stay
    // zero for the driver to fill in.
    format.type = type;
    if (multi_planar()) {
        format.fmt.pix_mp.width = width;
        format.fmt.pix_mp.height = height;
        format.fmt.pix_mp.pixelformat = fourcc;
        format.fmt.pix_mp.field = V4L2_FIELD_NONE;
    } else {
        format.fmt.pix.width = width;
        format.fmt.pix.height = height;
        format.fmt.pix.pixelformat = fourcc;
        format.fmt.pix.field = V4L2_FIELD_NONE;
    }
}

uint32_t CaptureFormat::width() const noexcept {
    return multi_planar() ? format.fmt.pix_mp.width : format.fmt.pix.width;
}

uint32_t CaptureFormat::height() const noexcept {
    return multi_planar() ? format.fmt.pix_mp.height : format.fmt.pix.height;
}

uint32_t CaptureFormat::pixelformat() const noexcept {
    return multi_planar() ? format.fmt.pix_mp.pixelformat : format.fmt.pix.pixelformat;
}

uint32_t CaptureFormat::field() const noexcept {
    const uint32_t field = multi_planar() ? format.fmt.pix_mp.field : format.fmt.pix.field;
    return field == V4L2_FIELD_ANY ? uint32_t{V4L2_FIELD_NONE} : field;
}

uint32_t CaptureFormat::plane_count() const noexcept {
    return multi_planar() ? format.fmt.pix_mp.num_planes : 1;
}

uint32_t CaptureFormat::bytesperline(uint32_t plane) const noexcept {
    if (!multi_planar()) return plane == 0 ? format.fmt.pix.bytesperline : 0;
    // The driver's count is checked against the array's size too, so a count above
    // VIDEO_MAX_PLANES cannot index past plane_fmt.
    if (plane >= format.fmt.pix_mp.num_planes || plane >= VIDEO_MAX_PLANES) return 0;
    return format.fmt.pix_mp.plane_fmt[plane].bytesperline;
}

FrameColor CaptureFormat::color() const noexcept {
    return multi_planar() ? color_of(format.fmt.pix_mp) : color_of(format.fmt.pix);
}

bool same_layout(const CaptureFormat& a, const CaptureFormat& b) noexcept {
    if (a.width() != b.width() || a.height() != b.height() ||
        a.pixelformat() != b.pixelformat() || a.field() != b.field() ||
        a.plane_count() != b.plane_count())
        return false;
    // The plane counts are equal by now, so a's count covers b. Colour is not compared.
    for (uint32_t plane = 0; plane < a.plane_count(); ++plane)
        if (a.bytesperline(plane) != b.bytesperline(plane)) return false;
    return true;
}

uint32_t plane_count(const v4l2_buffer& buffer) noexcept {
    if (buffer.type != kMultiPlanar) return 1;
    // In the multi-planar API, length counts entries in planes, not bytes. A CaptureBuffer no
    // ioctl has filled yet therefore reports VIDEO_MAX_PLANES.
    return buffer.m.planes ? buffer.length : 0;
}

BufferPlane plane_of(const v4l2_buffer& buffer, uint32_t plane) noexcept {
    if (plane >= plane_count(buffer)) return {};
    if (buffer.type != kMultiPlanar)
        return {buffer.length, buffer.bytesused, 0, buffer.m.offset};
    const v4l2_plane& described = buffer.m.planes[plane];
    return {described.length, described.bytesused, described.data_offset,
            described.m.mem_offset};
}

CaptureBuffer::CaptureBuffer(uint32_t type, uint32_t index) noexcept
    : buffer_(mapped_capture_buffer(index)) {
    buffer_.type = type;
    if (type == kMultiPlanar) {
        // Single-planar buffers leave the array uninitialised, as nothing points to it.
        planes_ = {};
        buffer_.m.planes = planes_.data();
        // Tells the kernel how many entries it may fill.
        buffer_.length = VIDEO_MAX_PLANES;
    }
}

}  // namespace uvc::v4l2
