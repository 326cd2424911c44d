#include "v4l2/buffer_frame.h"

#include <cstring>

#include "v4l2/capture_stream.h"
#include "v4l2/jpeg_decoder.h"
#include "v4l2/pixel_formats.h"

namespace uvc::v4l2 {

namespace {

// A frame over its lent buffer, or over its own copy of the image.
struct BufferFrame {
    explicit BufferFrame(std::shared_ptr<LentBuffer> lent, PooledCopy image = {})
        : buffer(std::move(lent)),
          copy(std::move(image)),
          frame(buffer->layout().width, buffer->layout().height, buffer->layout().format,
                Frame::PixelsInBuffer{}) {}

    std::shared_ptr<LentBuffer> buffer;  // declared first: outlives the frame
    PooledCopy copy;                     // the image, when the frame does not view the buffer
    Frame frame;
};

void set_planes(Frame& frame, uint8_t* data, uint8_t* chroma, const StreamLayout& layout,
                FrameColor color) {
    frame.set_color(color);
    if (layout.format == Format::NV12)
        frame.set_nv12_planes(data, layout.stride, chroma,
                              layout.chroma_stride ? layout.chroma_stride : layout.stride);
    else
        frame.set_packed_plane(data, layout.stride);
}

// The image copied out of its buffer (one memcpy per plane, stride and all),
// which goes back to the driver at once. The chroma rows follow the luma rows
// in the copy.
std::shared_ptr<Frame> copied_frame(std::shared_ptr<LentBuffer> buffer) {
    const StreamLayout layout = buffer->layout();
    PooledCopy copy = buffer->buffers->copies()->acquire(layout.image_bytes);
    const size_t first = first_plane_bytes(layout);
    std::memcpy(copy.data(), buffer->data(), first);
    std::memcpy(copy.data() + first, buffer->chroma(), chroma_plane_bytes(layout));
    auto holder = std::make_shared<BufferFrame>(std::move(buffer), std::move(copy));
    holder->frame.set_timestamp(holder->buffer->timestamp);
    holder->frame.set_sequence(holder->buffer->sequence);
    const FrameColor color = holder->buffer->color;
    holder->buffer.reset();
    set_planes(holder->frame, holder->copy.data(),
               holder->copy.data() + layout.stride * layout.height, layout, color);
    return std::shared_ptr<Frame>(holder, &holder->frame);
}

bool copy_on_take(const LentBuffer& buffer) {
    const bool keeps = buffer.buffers->keeps_dequeued_buffers();
    // The buffers of a stream that ended are nobody's to fill any more.
    size_t with_driver = kBuffersLeftToDriver;
    if (const std::shared_ptr<CaptureStream> stream = buffer.stream.lock(); stream && keeps)
        with_driver = stream->buffers_with_driver();
    return copied_when_taken(keeps, with_driver);
}

std::shared_ptr<Frame> decoded_frame(const LentBuffer& buffer, TakingCounts& counts) {
    const StreamLayout& layout = buffer.layout();
    const uint8_t* jpeg = buffer.data();
    // A driver that may write into the buffer meanwhile: the checks and the
    // decode all read one copy of the bytes.
    std::unique_ptr<uint8_t[]> copy;
    if (!buffer.buffers->keeps_dequeued_buffers()) {
        copy = std::make_unique_for_overwrite<uint8_t[]>(buffer.bytes_used);
        std::memcpy(copy.get(), jpeg, buffer.bytes_used);
        jpeg = copy.get();
    }
    bool warned = false;
    std::shared_ptr<Frame> decoded =
        decode_jpeg_to_rgb(jpeg, buffer.bytes_used, layout.width, layout.height, &warned);
    if (!decoded) {
        counts.damaged.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    if (warned) counts.warned.fetch_add(1, std::memory_order_relaxed);
    decoded->set_timestamp(buffer.timestamp);
    decoded->set_sequence(buffer.sequence);
    return decoded;
}

}  // namespace

std::shared_ptr<Frame> frame_over(std::shared_ptr<LentBuffer> buffer) {
    const StreamLayout& layout = buffer->layout();
    auto holder = std::make_shared<BufferFrame>(std::move(buffer));
    set_planes(holder->frame, holder->buffer->data(), holder->buffer->chroma(), layout,
               holder->buffer->color);
    holder->frame.set_timestamp(holder->buffer->timestamp);
    holder->frame.set_sequence(holder->buffer->sequence);
    return std::shared_ptr<Frame>(holder, &holder->frame);
}

std::shared_ptr<Frame> taken_frame(std::shared_ptr<LentBuffer> buffer, TakingCounts& counts) {
    if (is_compressed(buffer->layout().format)) return decoded_frame(*buffer, counts);
    if (!copy_on_take(*buffer)) return frame_over(std::move(buffer));
    std::shared_ptr<Frame> copied = copied_frame(std::move(buffer));
    counts.copied.fetch_add(1, std::memory_order_relaxed);
    return copied;
}

}  // namespace uvc::v4l2
