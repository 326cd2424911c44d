#include "v4l2/dequeued_buffer.h"

#include <algorithm>
#include <optional>

#include "v4l2/jpeg_decoder.h"

namespace uvc::v4l2 {

namespace {

uint64_t timestamp_of(const v4l2_buffer& buffer) noexcept {
    // Drivers that do not stamp buffers on CLOCK_MONOTONIC get the time of
    // dequeueing, which is on that clock and late by the dequeue latency.
    if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) != V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC)
        return monotonic_microseconds();
    return static_cast<uint64_t>(buffer.timestamp.tv_sec) * 1000000u +
           static_cast<uint64_t>(buffer.timestamp.tv_usec);
}

// The payload of a plane from where the image starts, within its mapping;
// none when the driver puts the start past the payload.
std::optional<size_t> payload_of(const BufferPlane& plane, const Mapping& mapping) noexcept {
    const size_t used = std::min<size_t>(plane.bytes_used, mapping.length());
    if (plane.data_offset > used) return std::nullopt;
    return used - plane.data_offset;
}

}  // namespace

uint64_t frames_skipped_between(uint32_t previous, uint32_t sequence) noexcept {
    const uint32_t step = sequence - previous;
    if (step == 0 || step > 0x80000000u) return 0;
    return step - 1;
}

std::shared_ptr<LentBuffer> lend_dequeued(const std::shared_ptr<CaptureStream>& stream,
                                          const v4l2_buffer& buffer, uint64_t sequence,
                                          bool* damaged) {
    if (damaged) *damaged = false;
    const MappedBuffers& buffers = stream->buffers();
    if (buffer.index >= buffers.buffer_count()) return nullptr;
    const StreamLayout& layout = buffers.layout();
    const BufferPlane first = plane_of(buffer, 0);
    const std::optional<size_t> bytes_used = payload_of(first, buffers.buffer(buffer.index));
    const BufferPlane chroma = plane_of(buffer, 1);
    const std::optional<size_t> chroma_used =
        layout.chroma_stride ? payload_of(chroma, buffers.chroma_plane(buffer.index)) : 0;
    std::shared_ptr<LentBuffer> lent;
    try {
        lent = std::allocate_shared<LentBuffer>(BlockAllocator<LentBuffer>(buffers.loans()), stream,
                                                buffer.index, bytes_used.value_or(0),
                                                timestamp_of(buffer));
    } catch (...) {
        stream->requeue(buffer.index);
        return nullptr;
    }
    lent->sequence = sequence;
    lent->color = stream->color();
    // Dropped buffers go back to the driver as lent goes.
    if ((buffer.flags & V4L2_BUF_FLAG_ERROR) || !bytes_used || !chroma_used) return nullptr;
    lent->data_offset = first.data_offset;
    if (layout.chroma_stride) lent->chroma_offset = chroma.data_offset;
    if (const size_t needed = first_plane_bytes(layout)) {
        if (*bytes_used < needed || *chroma_used < chroma_plane_bytes(layout)) return nullptr;
        return lent;
    }
    lent->jpeg_bytes = complete_jpeg_size(lent->data(), *bytes_used);
    if (lent->jpeg_bytes == 0) {
        if (damaged) *damaged = true;
        return nullptr;
    }
    return lent;
}

}  // namespace uvc::v4l2
