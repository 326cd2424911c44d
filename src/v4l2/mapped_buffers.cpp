#include "v4l2/mapped_buffers.h"

#include <new>

#include "v4l2/capture_stream.h"

namespace uvc::v4l2 {

bool MappedBuffers::add_buffer(Mapping mapping) {
    const size_t count = count_.load(std::memory_order_relaxed);
    if (!slots_) reserve(kMostBuffers);
    if (count >= capacity_) return false;
    bytes_.fetch_add(mapping.length(), std::memory_order_relaxed);
    // Mapping cannot be assigned: the empty slot is made anew in place.
    Mapping* slot = &slots_[count];
    slot->~Mapping();
    new (slot) Mapping(std::move(mapping));
    count_.store(count + 1, std::memory_order_release);
    return true;
}

LentBuffer::LentBuffer(const std::shared_ptr<CaptureStream>& stream, uint32_t index,
                       size_t bytes_used, uint64_t timestamp)
    : buffers(stream->lent_buffers()),
      stream(stream),
      index(index),
      bytes_used(bytes_used),
      timestamp(timestamp) {
    stream->lend(index);
}

LentBuffer::~LentBuffer() {
    if (const std::shared_ptr<CaptureStream> running = stream.lock()) running->requeue(index);
}

}  // namespace uvc::v4l2
