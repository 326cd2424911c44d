// The two V4L2 capture APIs, single-planar (V4L2_BUF_TYPE_VIDEO_CAPTURE) and
// multi-planar (V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE): which one a node takes,
// and formats and buffers read the same way in either. A multi-planar format
// may keep its planes in separate memory (NM12: luma and chroma), each with
// its own stride, mapping and payload.
#pragma once

#include <linux/videodev2.h>

#include <array>
#include <cstdint>

#include "model/color.h"

namespace uvc::v4l2 {

inline constexpr uint32_t kSinglePlanar = V4L2_BUF_TYPE_VIDEO_CAPTURE;
inline constexpr uint32_t kMultiPlanar = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;

// The buffer type of a capture node: single-planar when it has that API,
// multi-planar when it has only that one.
uint32_t capture_type(const v4l2_capability& capability) noexcept;
// The same, asked of an opened node; single-planar when it cannot say.
uint32_t capture_type_of(int fd) noexcept;

// A capture format as VIDIOC_S_FMT and VIDIOC_G_FMT take it.
struct CaptureFormat {
    explicit CaptureFormat(uint32_t type) noexcept { format.type = type; }
    // The request for a progressive image of this size and pixel format.
    CaptureFormat(uint32_t type, uint32_t width, uint32_t height, uint32_t fourcc) noexcept;

    bool multi_planar() const noexcept { return format.type == kMultiPlanar; }
    uint32_t width() const noexcept;
    uint32_t height() const noexcept;
    uint32_t pixelformat() const noexcept;
    uint32_t field() const noexcept;  // a driver's "any" read as progressive, its only order
    uint32_t plane_count() const noexcept;  // memory planes; 1 in the single-planar API
    uint32_t bytesperline(uint32_t plane) const noexcept;
    FrameColor color() const noexcept;

    v4l2_format format{};
};

// Same size, pixel format, strides and field order.
bool same_layout(const CaptureFormat& a, const CaptureFormat& b) noexcept;

// One memory plane of a buffer as the driver describes it; a single-planar
// buffer has plane 0 only.
struct BufferPlane {
    uint32_t length = 0;       // of the mapping
    uint32_t bytes_used = 0;   // data_offset included
    uint32_t data_offset = 0;  // where the image starts
    uint32_t mem_offset = 0;   // what mmap takes
};

uint32_t plane_count(const v4l2_buffer& buffer) noexcept;
// Zeros for a plane the buffer does not have.
BufferPlane plane_of(const v4l2_buffer& buffer, uint32_t plane) noexcept;

// A memory-mapped capture buffer as VIDIOC_QUERYBUF, VIDIOC_QBUF and
// VIDIOC_DQBUF take it, single-planar.
inline v4l2_buffer mapped_capture_buffer(uint32_t index = 0) noexcept {
    v4l2_buffer buffer{};
    buffer.type = kSinglePlanar;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    return buffer;
}

// The same in either API, with room for every plane of a multi-planar one.
// Not copyable: the buffer points into it.
class CaptureBuffer {
public:
    explicit CaptureBuffer(uint32_t type, uint32_t index = 0) noexcept;
    CaptureBuffer(const CaptureBuffer&) = delete;
    CaptureBuffer& operator=(const CaptureBuffer&) = delete;

    v4l2_buffer* get() noexcept { return &buffer_; }
    const v4l2_buffer& buffer() const noexcept { return buffer_; }

private:
    v4l2_buffer buffer_;
    std::array<v4l2_plane, VIDEO_MAX_PLANES> planes_;  // cleared for multi-planar buffers alone
};

}  // namespace uvc::v4l2
