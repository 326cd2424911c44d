// One stream on an opened capture node: the descriptor, handing lent buffers
// back to the driver, and ending the stream. Whoever started it owns it, then
// the capture thread; frames hold only its buffers (mapped_buffers.h).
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
#include "v4l2/capture_api.h"
#include "v4l2/mapped_buffers.h"
#include "v4l2/system_calls.h"

namespace uvc::v4l2 {

class CaptureStream {
public:
    CaptureStream(UniqueFd fd, std::string node)
        : fd_(std::move(fd)), node_(std::move(node)), buffers_(std::make_shared<MappedBuffers>()) {}
    ~CaptureStream() { end(); }
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    int fd() const noexcept { return fd_.get(); }
    const std::string& node() const noexcept { return node_; }

    // The API the node is captured through (capture_api.h): set while the
    // stream starts, before its queue is asked for.
    void set_buffer_type(uint32_t type) noexcept { buffer_type_ = type; }
    uint32_t buffer_type() const noexcept { return buffer_type_; }

    // Filled while the stream starts, before any buffer is lent.
    MappedBuffers& buffers() noexcept { return *buffers_; }
    const MappedBuffers& buffers() const noexcept { return *buffers_; }
    std::shared_ptr<const MappedBuffers> lent_buffers() const noexcept { return buffers_; }

    // The colour encoding of Y'CbCr frames as the driver reports it now: set
    // while the stream starts, and again by the capture thread when a
    // control or the source may have changed it. Only those threads.
    FrameColor color() const noexcept { return color_; }
    void set_color(FrameColor color) noexcept { color_ = color; }

    // Whether the kernel frees the queue while buffers are still mapped
    // (V4L2_BUF_CAP_SUPPORTS_ORPHANED_BUFS); without that, frames of an ended
    // stream keep the camera claimed (held_queues.h).
    void set_orphans_buffers(bool orphans) noexcept { orphans_buffers_ = orphans; }

    // Whether the driver's queue is videobuf2's, whose poll registers every
    // waiter however often it is asked: epoll may watch it (some other
    // drivers, v4l2loopback among them, register only when nothing is ready,
    // which an epoll registration made once does not survive).
    void set_videobuf2_queue(bool videobuf2) noexcept { videobuf2_queue_ = videobuf2; }
    bool videobuf2_queue() const noexcept { return videobuf2_queue_; }

    // Whether the driver accepted the subscription to its source-change
    // events (color_changes.h). Set while the stream starts.
    void set_sends_source_changes(bool sends) noexcept { sends_source_changes_ = sends; }
    bool sends_source_changes() const noexcept { return sends_source_changes_; }

    // Whether buffers may be added to the running stream (videobuf2, and a
    // driver that leaves dequeued buffers alone), and the format they are
    // made for: the one the stream started with. Set while it starts.
    void allow_added_buffers(const v4l2_format& format) noexcept {
        format_ = format;
        adds_buffers_ = true;
    }

    // Where the stream's buffer count is told, now and whenever it grows.
    void report_buffer_count(std::shared_ptr<std::atomic<uint64_t>> count);

    // A buffer taken from the driver is lent out (LentBuffer); requeue ends
    // the loan. Any thread.
    void lend(uint32_t index);
    // Buffers the driver has to fill: those not lent out. Any thread; a
    // snapshot.
    size_t buffers_with_driver() const noexcept {
        const size_t count = buffers_->buffer_count();
        const size_t lent = lent_count_.load(std::memory_order_acquire);
        return count > lent ? count - lent : 0;
    }
    // Makes sure the running stream leaves the driver at least `wanted`
    // buffers to fill, adding buffers (VIDIOC_CREATE_BUFS, mapped and
    // queued like the first) within the bound of mapped_buffers.h. False
    // when it cannot: the bound is reached, the driver adds none (it never
    // will again, for this stream), or the stream ended. Any thread.
    bool leave_with_driver(size_t wanted) noexcept;

    // Hands a buffer back to the driver while this stream runs; afterwards,
    // and in a forked child (the stream is the parent's), it does nothing.
    // A buffer the driver refuses is lost to the stream, which would stall
    // once all are: the failure is recorded and wake signalled, so that the
    // capture thread starts the stream afresh. Any thread.
    void requeue(uint32_t index) noexcept;
    void wake_on_requeue_failure(std::shared_ptr<const UniqueFd> wake);
    bool requeue_failed() const noexcept { return requeue_failed_.load(std::memory_order_acquire); }

    // Streaming stopped and started again on the same queue: every buffer
    // not lent out is queued anew, lent ones go back as their frames let go.
    // 0, or the errno of the step that failed (the stream is then unusable,
    // end it). Capture thread.
    int restart_streaming() noexcept;

    // Stops streaming, frees the driver's queue and closes the descriptor, so
    // that the camera can be opened again while frames still hold mappings.
    // Idempotent; any thread; nothing in a forked child.
    void end() noexcept;

private:
    void add_buffers(size_t wanted) noexcept;  // under mutex_

    std::mutex mutex_;  // guards fd_ against a requeue racing end, wake_ and lent_
    UniqueFd fd_;
    std::shared_ptr<const UniqueFd> wake_;
    std::atomic<bool> requeue_failed_{false};
    std::vector<bool> lent_;  // by buffer index
    std::atomic<size_t> lent_count_{0};
    std::string node_;
    uint32_t buffer_type_ = kSinglePlanar;
    bool orphans_buffers_ = true;
    bool videobuf2_queue_ = false;
    bool sends_source_changes_ = false;
    bool adds_buffers_ = false;  // guarded by mutex_ once the stream runs
    v4l2_format format_{};
    std::shared_ptr<std::atomic<uint64_t>> reported_count_;  // guarded by mutex_
    FrameColor color_;
    const std::shared_ptr<MappedBuffers> buffers_;
    const uint64_t made_in_ = fork_generation();
};

}  // namespace uvc::v4l2
