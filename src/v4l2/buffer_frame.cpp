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

std::shared_ptr<BufferFrame> made_frame(std::shared_ptr<LentBuffer> lent, PooledCopy image = {}) {
    BlockAllocator<BufferFrame> blocks(lent->buffers->frames());
    return std::allocate_shared<BufferFrame>(blocks, std::move(lent), std::move(image));
}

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
    auto holder = made_frame(std::move(buffer), std::move(copy));
    holder->frame.set_timestamp(holder->buffer->timestamp);
    holder->frame.set_sequence(holder->buffer->sequence);
    const FrameColor color = holder->buffer->color;
    holder->buffer.reset();
    set_planes(holder->frame, holder->copy.data(),
               holder->copy.data() + layout.stride * layout.height, layout, color);
    return std::shared_ptr<Frame>(holder, &holder->frame);
}

bool copy_on_take(const LentBuffer& buffer) {
    if (!buffer.buffers->keeps_dequeued_buffers()) return true;
    // The buffers of a stream that ended are nobody's to fill any more.
    const std::shared_ptr<CaptureStream> stream = buffer.stream.lock();
    return stream && !stream->leave_with_driver(kBuffersLeftToDriver);
}

// The JPEG alone, over the buffer or over a copy of the bytes the driver
// said it used. A buffer the driver leaves alone holds what was found whole
// when it was dequeued; a copy is checked again, since the driver may have
// written into the buffer meanwhile.
std::shared_ptr<Frame> jpeg_frame(std::shared_ptr<LentBuffer> buffer, TakingCounts& counts) {
    const bool copied = copy_on_take(*buffer);
    // Sized as the buffer is, so that every copy of the stream is reused.
    PooledCopy copy = copied ? buffer->buffers->copies()->acquire(
                                   buffer->buffers->buffer(buffer->index).length())
                             : PooledCopy();
    uint8_t* jpeg = buffer->data();
    if (copied) {
        std::memcpy(copy.data(), jpeg, buffer->bytes_used);
        jpeg = copy.data();
    }
    const bool checked = !copied && buffer->jpeg_bytes != 0;
    const size_t size = checked ? buffer->jpeg_bytes : complete_jpeg_size(jpeg, buffer->bytes_used);
    if (size == 0) {
        counts.damaged.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    auto holder = made_frame(std::move(buffer), std::move(copy));
    holder->frame.set_compressed_image(jpeg, size);
    holder->frame.set_timestamp(holder->buffer->timestamp);
    holder->frame.set_sequence(holder->buffer->sequence);
    if (copied) {
        holder->buffer.reset();
        counts.copied.fetch_add(1, std::memory_order_relaxed);
    }
    return std::shared_ptr<Frame>(holder, &holder->frame);
}

std::shared_ptr<Frame> decoded_frame(const LentBuffer& buffer, Format output,
                                     TakingCounts& counts) {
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
        decode_jpeg(jpeg, buffer.bytes_used, layout.width, layout.height, output, &warned);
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
    auto holder = made_frame(std::move(buffer));
    set_planes(holder->frame, holder->buffer->data(), holder->buffer->chroma(), layout,
               holder->buffer->color);
    holder->frame.set_timestamp(holder->buffer->timestamp);
    holder->frame.set_sequence(holder->buffer->sequence);
    return std::shared_ptr<Frame>(holder, &holder->frame);
}

std::shared_ptr<Frame> taken_frame(std::shared_ptr<LentBuffer> buffer, Format jpeg_output,
                                   TakingCounts& counts) {
    if (is_compressed(buffer->layout().format)) {
        if (jpeg_output == Format::MJPEG) return jpeg_frame(std::move(buffer), counts);
        return decoded_frame(*buffer, jpeg_output, counts);
    }
    if (!copy_on_take(*buffer)) return frame_over(std::move(buffer));
    std::shared_ptr<Frame> copied = copied_frame(std::move(buffer));
    counts.copied.fetch_add(1, std::memory_order_relaxed);
    return copied;
}

}  // namespace uvc::v4l2
