// The memory-mapped buffers of one stream, and the buffers it lends out as
// frames. Lent buffers share the mappings, so a frame's pixels stay readable
// after its stream, the device or the camera itself is gone; the mappings go
// with the last holder.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/color.h"
#include "model/format.h"
#include "v4l2/copy_pool.h"
#include "v4l2/system_calls.h"

namespace uvc::v4l2 {

class CaptureStream;

// How the frames of a stream lie in their buffers.
struct StreamLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    Format format = Format::YUY2;
    size_t stride = 0;       // bytes from one row to the next
    size_t image_bytes = 0;  // bytes a complete raw frame needs; 0 for compressed
    // NV12 whose chroma is a memory plane of its own (NM12): that plane's
    // stride. 0: the chroma rows follow the luma rows in one plane.
    size_t chroma_stride = 0;
};

// Bytes a complete raw frame needs in its first memory plane, and in its
// chroma plane (0 when it has none).
size_t first_plane_bytes(const StreamLayout& layout) noexcept;
size_t chroma_plane_bytes(const StreamLayout& layout) noexcept;

// Filled while the stream starts, before any buffer is lent; only read after.
class MappedBuffers {
public:
    MappedBuffers() = default;
    MappedBuffers(const MappedBuffers&) = delete;
    MappedBuffers& operator=(const MappedBuffers&) = delete;

    void set_layout(const StreamLayout& layout) noexcept { layout_ = layout; }
    const StreamLayout& layout() const noexcept { return layout_; }
    // Whether the driver leaves a dequeued buffer alone until it is queued
    // again. v4l2loopback does not: it writes each new image into its next
    // buffer, held by a reader or not.
    void set_keeps_dequeued_buffers(bool keeps) noexcept { keeps_dequeued_buffers_ = keeps; }
    bool keeps_dequeued_buffers() const noexcept { return keeps_dequeued_buffers_; }
    // A buffer's first plane, and its chroma plane where the layout has one.
    void add_buffer(Mapping mapping, Mapping chroma = {}) {
        buffers_.push_back({std::move(mapping), std::move(chroma)});
    }
    size_t buffer_count() const noexcept { return buffers_.size(); }
    const Mapping& buffer(uint32_t index) const noexcept { return buffers_[index].first; }
    const Mapping& chroma_plane(uint32_t index) const noexcept { return buffers_[index].chroma; }
    // Where frames copied out of these buffers keep their images; copies
    // hold the pool, not the mappings.
    const std::shared_ptr<CopyPool>& copies() const noexcept { return copies_; }

private:
    StreamLayout layout_;
    bool keeps_dequeued_buffers_ = true;
    struct Planes {
        Mapping first;
        Mapping chroma;
    };
    std::vector<Planes> buffers_;
    const std::shared_ptr<CopyPool> copies_ = std::make_shared<CopyPool>();
};

// A buffer taken from the driver and lent out. When the last holder lets go,
// from whatever thread that is, it is queued again if its stream still runs.
struct LentBuffer {
    LentBuffer(const std::shared_ptr<CaptureStream>& stream, uint32_t index, size_t bytes_used,
               uint64_t timestamp);
    ~LentBuffer();
    LentBuffer(const LentBuffer&) = delete;
    LentBuffer& operator=(const LentBuffer&) = delete;

    // Where the image starts, and where its chroma rows do (NV12).
    uint8_t* data() const noexcept { return buffers->buffer(index).data() + data_offset; }
    uint8_t* chroma() const noexcept;
    const StreamLayout& layout() const noexcept { return buffers->layout(); }

    std::shared_ptr<const MappedBuffers> buffers;
    std::weak_ptr<CaptureStream> stream;  // not kept alive: frames outlive it
    uint32_t index;
    size_t bytes_used;  // of the first plane, from data()
    uint64_t timestamp;  // microseconds on CLOCK_MONOTONIC
    uint64_t sequence = 0;  // the frame's number in the capture (sequence_extender.h)
    FrameColor color;       // of Y'CbCr frames, as the driver reported it when this one came
    size_t data_offset = 0;    // where the driver put the image in its plane
    size_t chroma_offset = 0;  // the same in the chroma plane
};

}  // namespace uvc::v4l2
