// The memory-mapped buffers of one stream and the descriptor they came from.
// Frames share the pool, so their pixels stay readable after the stream, the
// device or the camera itself is gone; the mappings go with the last holder.
#pragma once

#include <linux/videodev2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/color.h"
#include "model/fork_generation.h"
#include "model/format.h"
#include "v4l2/system_calls.h"

namespace uvc::v4l2 {

// A memory-mapped capture buffer as QUERYBUF, QBUF and DQBUF take it.
inline v4l2_buffer mapped_capture_buffer(uint32_t index = 0) noexcept {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    return buffer;
}

// How the frames of a stream lie in their buffers.
struct StreamLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    Format format = Format::YUY2;
    size_t stride = 0;       // bytes from one row to the next
    size_t image_bytes = 0;  // bytes a complete raw frame needs; 0 for compressed
    FrameColor color;        // of Y'CbCr frames, as the driver reported it
};

class BufferPool : public std::enable_shared_from_this<BufferPool> {
public:
    BufferPool(UniqueFd fd, std::string node) : fd_(std::move(fd)), node_(std::move(node)) {}
    ~BufferPool() { end_stream(); }
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    int fd() const noexcept { return fd_.get(); }
    const std::string& node() const noexcept { return node_; }

    // Set while the stream is built, before any frame exists.
    void set_layout(const StreamLayout& layout) noexcept { layout_ = layout; }
    const StreamLayout& layout() const noexcept { return layout_; }
    // Whether the driver leaves a dequeued buffer alone until it is queued
    // again. v4l2loopback does not: it writes each new image into its next
    // buffer, held by a reader or not.
    void set_keeps_dequeued_buffers(bool keeps) noexcept { keeps_dequeued_buffers_ = keeps; }
    bool keeps_dequeued_buffers() const noexcept { return keeps_dequeued_buffers_; }
    // Whether the kernel frees the queue while buffers are still mapped
    // (V4L2_BUF_CAP_SUPPORTS_ORPHANED_BUFS); without that, frames of an ended
    // stream keep the camera claimed (held_queues.h).
    void set_orphans_buffers(bool orphans) noexcept { orphans_buffers_ = orphans; }
    void add_buffer(Mapping mapping) { buffers_.push_back(std::move(mapping)); }
    size_t buffer_count() const noexcept { return buffers_.size(); }
    const Mapping& buffer(uint32_t index) const noexcept { return buffers_[index]; }

    // Hands a buffer back to the driver while this stream runs; afterwards,
    // and in a forked child (the stream is the parent's), it does nothing.
    // A buffer the driver refuses is lost to the stream, which would stall
    // once all are: the failure is recorded and wake signalled, so that the
    // capture thread starts the stream afresh. Any thread.
    void requeue(uint32_t index) noexcept;
    void wake_on_requeue_failure(std::shared_ptr<const UniqueFd> wake);
    bool requeue_failed() const noexcept { return requeue_failed_.load(std::memory_order_acquire); }

    // Stops streaming, frees the driver's queue and closes the descriptor, so
    // that the camera can be opened again while frames still hold mappings.
    // Idempotent; any thread; nothing in a forked child.
    void end_stream() noexcept;

private:
    std::mutex mutex_;  // guards fd_ against a requeue racing end_stream, and wake_
    UniqueFd fd_;
    std::shared_ptr<const UniqueFd> wake_;
    std::atomic<bool> requeue_failed_{false};
    std::string node_;
    StreamLayout layout_;
    bool keeps_dequeued_buffers_ = true;
    bool orphans_buffers_ = true;
    std::vector<Mapping> buffers_;
    const uint64_t made_in_ = fork_generation();
};

// A buffer taken from the driver and lent out; it is queued again when the
// last holder lets go, from whatever thread that is.
struct LentBuffer {
    LentBuffer(std::shared_ptr<BufferPool> pool, uint32_t index, size_t bytes_used,
               uint64_t timestamp) noexcept
        : pool(std::move(pool)), index(index), bytes_used(bytes_used), timestamp(timestamp) {}
    ~LentBuffer() { pool->requeue(index); }
    LentBuffer(const LentBuffer&) = delete;
    LentBuffer& operator=(const LentBuffer&) = delete;

    uint8_t* data() const noexcept { return pool->buffer(index).data(); }

    std::shared_ptr<BufferPool> pool;
    uint32_t index;
    size_t bytes_used;
    uint64_t timestamp;  // microseconds on CLOCK_MONOTONIC
    uint32_t sequence = 0;  // the driver's frame counter
};

}  // namespace uvc::v4l2
