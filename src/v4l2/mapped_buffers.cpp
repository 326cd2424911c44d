#include "v4l2/mapped_buffers.h"

#include "v4l2/capture_stream.h"

namespace uvc::v4l2 {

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
