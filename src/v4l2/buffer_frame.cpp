#include "v4l2/buffer_frame.h"

#include "v4l2/jpeg_decoder.h"
#include "v4l2/pixel_formats.h"

namespace uvc::v4l2 {

namespace {

struct BufferFrame {
    explicit BufferFrame(std::shared_ptr<LentBuffer> lent)
        : buffer(std::move(lent)),
          frame(buffer->pool->layout().width, buffer->pool->layout().height,
                buffer->pool->layout().format) {}

    std::shared_ptr<LentBuffer> buffer;  // declared first: outlives the frame
    Frame frame;
};

}  // namespace

std::shared_ptr<Frame> frame_over(std::shared_ptr<LentBuffer> buffer) {
    const StreamLayout& layout = buffer->pool->layout();
    auto holder = std::make_shared<BufferFrame>(std::move(buffer));
    uint8_t* data = holder->buffer->data();
    if (layout.format == Format::NV12)
        holder->frame.set_nv12_planes(data, layout.stride, data + layout.stride * layout.height,
                                      layout.stride);
    else
        holder->frame.set_packed_plane(data, layout.stride);
    holder->frame.set_timestamp(holder->buffer->timestamp);
    return std::shared_ptr<Frame>(holder, &holder->frame);
}

std::shared_ptr<Frame> taken_frame(std::shared_ptr<LentBuffer> buffer, DecodeCounts& counts) {
    const StreamLayout& layout = buffer->pool->layout();
    if (!is_compressed(layout.format)) return frame_over(std::move(buffer));
    bool warned = false;
    std::shared_ptr<Frame> decoded = decode_jpeg_to_rgb(buffer->data(), buffer->bytes_used,
                                                        layout.width, layout.height, &warned);
    if (!decoded) {
        counts.damaged.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    if (warned) counts.warned.fetch_add(1, std::memory_order_relaxed);
    decoded->set_timestamp(buffer->timestamp);
    return decoded;
}

}  // namespace uvc::v4l2
