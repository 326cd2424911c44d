#include "v4l2/capture_stream.h"

#include <errno.h>
#include <linux/videodev2.h>

#include "v4l2/held_queues.h"

namespace uvc::v4l2 {

void CaptureStream::lend(uint32_t index) {
    if (made_in_ != fork_generation()) return;
    std::lock_guard lock(mutex_);
    if (lent_.size() < buffers_->buffer_count()) lent_.resize(buffers_->buffer_count());
    if (index >= lent_.size() || lent_[index]) return;
    lent_[index] = true;
    lent_count_.fetch_add(1, std::memory_order_release);
}

void CaptureStream::requeue(uint32_t index) noexcept {
    if (made_in_ != fork_generation()) return;  // the lock may have been held at fork
    std::lock_guard lock(mutex_);
    if (index < lent_.size() && lent_[index]) {
        lent_[index] = false;
        lent_count_.fetch_sub(1, std::memory_order_release);
    }
    if (!fd_) return;
    CaptureBuffer buffer(buffer_type_, index);
    if (xioctl(fd_.get(), VIDIOC_QBUF, buffer.get()) == 0) return;
    requeue_failed_.store(true, std::memory_order_release);
    if (wake_) signal_eventfd(wake_->get());
}

void CaptureStream::wake_on_requeue_failure(std::shared_ptr<const UniqueFd> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

int CaptureStream::restart_streaming() noexcept {
    std::lock_guard lock(mutex_);
    if (!fd_) return EBADF;
    int type = static_cast<int>(buffer_type_);
    if (const int err = xioctl(fd_.get(), VIDIOC_STREAMOFF, &type)) return err;
    // STREAMOFF took every buffer back from the driver.
    for (uint32_t index = 0; index < buffers_->buffer_count(); ++index) {
        if (index < lent_.size() && lent_[index]) continue;
        CaptureBuffer buffer(buffer_type_, index);
        if (const int err = xioctl(fd_.get(), VIDIOC_QBUF, buffer.get())) return err;
    }
    requeue_failed_.store(false, std::memory_order_release);
    return xioctl(fd_.get(), VIDIOC_STREAMON, &type);
}

void CaptureStream::end() noexcept {
    if (made_in_ != fork_generation()) return;
    std::lock_guard lock(mutex_);
    if (!fd_) return;
    int type = static_cast<int>(buffer_type_);
    xioctl(fd_.get(), VIDIOC_STREAMOFF, &type);
    // Without this the queue stays owned by this descriptor, which the
    // mappings keep open, and the next start would find the camera busy.
    // Mapped buffers live on until they are unmapped; a kernel without
    // orphaned buffers refuses this while any is mapped instead.
    v4l2_requestbuffers release{};
    release.count = 0;
    release.type = buffer_type_;
    release.memory = V4L2_MEMORY_MMAP;
    xioctl(fd_.get(), VIDIOC_REQBUFS, &release);
    fd_.reset();
    // Frames may hold the buffers past this stream, even past its destructor.
    if (!orphans_buffers_) note_held_queue(node_, buffers_);
}

}  // namespace uvc::v4l2
