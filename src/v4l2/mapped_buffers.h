// The memory-mapped buffers of one stream, and the buffers it lends out as
// frames. Lent buffers share the mappings, so a frame's pixels stay readable
// after its stream, the device or the camera itself is gone; the mappings go
// with the last holder.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "model/color.h"
#include "model/format.h"
#include "v4l2/block_pool.h"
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

// The most buffers a stream has, and the most memory they take, however many
// frames a program keeps: past either, taken frames are copied instead
// (buffer_frame.h). Whichever comes first.
inline constexpr size_t kMostBuffers = 32;
inline constexpr size_t kMostBufferBytes = size_t{256} << 20;

// How many of `wanted` more buffers of `length` bytes fit in the bound, for
// a stream that has `count` buffers of `bytes` in all.
constexpr size_t buffers_within_bound(size_t count, size_t bytes, size_t length,
                                      size_t wanted) noexcept {
    size_t fit = 0;
    while (fit < wanted && count + fit < kMostBuffers &&
           bytes + (fit + 1) * length <= kMostBufferBytes)
        ++fit;
    return fit;
}

// Filled while the stream starts; a running stream may add buffers later
// (CaptureStream::add_buffers), while frames read the ones it has: a buffer
// once added never moves, and buffer_count() counts only whole ones.

// Bytes a complete raw frame needs in its first memory plane, and in its
// chroma plane (0 when it has none).
size_t first_plane_bytes(const StreamLayout& layout) noexcept;
size_t chroma_plane_bytes(const StreamLayout& layout) noexcept;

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
    // Room for at least `most` buffers; once, before the first is added.
    void reserve(size_t most) { slots_ = std::make_unique<Planes[]>(capacity_ = most); }
    // A buffer's first plane, and its chroma plane where the layout has one.
    // False when there is no room for it (the mappings are then released).
    // Only the thread that fills these buffers, or one serialised with it.
    bool add_buffer(Mapping mapping, Mapping chroma = {});
    size_t buffer_count() const noexcept { return count_.load(std::memory_order_acquire); }
    size_t capacity() const noexcept { return capacity_; }
    const Mapping& buffer(uint32_t index) const noexcept { return slots_[index].first; }
    const Mapping& chroma_plane(uint32_t index) const noexcept { return slots_[index].chroma; }
    // The lengths of all buffers added so far, every plane counted.
    size_t total_bytes() const noexcept { return bytes_.load(std::memory_order_relaxed); }
    // Where frames copied out of these buffers keep their images; copies
    // hold the pool, not the mappings.
    const std::shared_ptr<CopyPool>& copies() const noexcept { return copies_; }
    // Where the loans of these buffers, and the frames over them or over
    // their copies, are made (block_pool.h).
    BlockPool* loans() const noexcept { return loans_.get(); }
    BlockPool* frames() const noexcept { return frames_.get(); }

private:
    StreamLayout layout_;
    bool keeps_dequeued_buffers_ = true;
    struct Planes {
        Mapping first;
        Mapping chroma;
    };
    std::unique_ptr<Planes[]> slots_;
    size_t capacity_ = 0;
    std::atomic<size_t> count_{0};
    std::atomic<size_t> bytes_{0};
    const std::shared_ptr<CopyPool> copies_ = std::make_shared<CopyPool>();
    const BlockPool::Owner loans_;
    const BlockPool::Owner frames_;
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
    size_t jpeg_bytes = 0;  // of a compressed frame: its image, SOI to EOI, once found whole
    size_t data_offset = 0;    // where the driver put the image in its plane
    size_t chroma_offset = 0;  // the same in the chroma plane
};

}  // namespace uvc::v4l2
