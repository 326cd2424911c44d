#include "v4l2/dequeued_buffer.h"

#include <algorithm>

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
    const size_t bytes_used =
        std::min<size_t>(buffer.bytesused, buffers.buffer(buffer.index).length());
    std::shared_ptr<LentBuffer> lent;
    try {
        lent = std::allocate_shared<LentBuffer>(BlockAllocator<LentBuffer>(buffers.loans()), stream,
                                                buffer.index, bytes_used, timestamp_of(buffer));
    } catch (...) {
        stream->requeue(buffer.index);
        return nullptr;
    }
    lent->sequence = sequence;
    lent->color = stream->color();
    // Dropped buffers go back to the driver as lent goes.
    if (buffer.flags & V4L2_BUF_FLAG_ERROR) return nullptr;
    const size_t needed = buffers.layout().image_bytes;
    if (needed) return bytes_used < needed ? nullptr : lent;
    lent->jpeg_bytes = complete_jpeg_size(lent->data(), bytes_used);
    if (lent->jpeg_bytes == 0) {
        if (damaged) *damaged = true;
        return nullptr;
    }
    return lent;
}

}  // namespace uvc::v4l2
