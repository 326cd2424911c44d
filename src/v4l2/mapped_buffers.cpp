#include "v4l2/mapped_buffers.h"

#include "v4l2/capture_stream.h"

namespace uvc::v4l2 {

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
