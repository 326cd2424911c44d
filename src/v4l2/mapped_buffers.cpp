#include "v4l2/mapped_buffers.h"

#include <new>

#include "v4l2/capture_stream.h"

namespace uvc::v4l2 {

bool MappedBuffers::add_buffer(Mapping mapping, Mapping chroma) {
    const size_t count = count_.load(std::memory_order_relaxed);
    if (!slots_) reserve(kMostBuffers);
    if (count >= capacity_) return false;
    bytes_.fetch_add(mapping.length() + chroma.length(), std::memory_order_relaxed);
    // Mapping cannot be assigned: the empty slot is made anew in place.
    Planes* slot = &slots_[count];
    slot->~Planes();
    new (slot) Planes{std::move(mapping), std::move(chroma)};
    count_.store(count + 1, std::memory_order_release);
    return true;
}

size_t first_plane_bytes(const StreamLayout& layout) noexcept {
    return layout.chroma_stride ? layout.stride * layout.height : layout.image_bytes;
}

size_t chroma_plane_bytes(const StreamLayout& layout) noexcept {
    return layout.chroma_stride * (layout.height / 2);
}

uint8_t* LentBuffer::chroma() const noexcept {
    const StreamLayout& layout = buffers->layout();
    if (!layout.chroma_stride) return data() + layout.stride * layout.height;
    return buffers->chroma_plane(index).data() + chroma_offset;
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
