#include "v4l2/capture_stream.h"

#include <errno.h>
#include <linux/videodev2.h>

#include <algorithm>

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

void CaptureStream::report_buffer_count(std::shared_ptr<std::atomic<uint64_t>> count) {
    std::lock_guard lock(mutex_);
    reported_count_ = std::move(count);
    if (reported_count_) reported_count_->store(buffers_->buffer_count(), std::memory_order_relaxed);
}

bool CaptureStream::leave_with_driver(size_t wanted) noexcept {
    // In a forked child the stream is the parent's: it is never added to.
    if (buffers_with_driver() >= wanted || made_in_ != fork_generation())
        return buffers_with_driver() >= wanted;
    std::lock_guard lock(mutex_);
    if (!fd_ || !adds_buffers_) return false;
    add_buffers(wanted - std::min(wanted, buffers_with_driver()));
    return buffers_with_driver() >= wanted;
}

void CaptureStream::add_buffers(size_t wanted) noexcept {
    MappedBuffers& buffers = *buffers_;
    const uint32_t first = static_cast<uint32_t>(buffers.buffer_count());
    if (first == 0 || wanted == 0) return;
    // Every new buffer takes what the first one does, all its planes.
    const size_t length = buffers.buffer(0).length() + buffers.chroma_plane(0).length();
    const size_t fit = std::min(buffers_within_bound(first, buffers.total_bytes(), length, wanted),
                                buffers.capacity() - first);
    if (fit == 0) return;
    v4l2_create_buffers create{};
    create.count = static_cast<uint32_t>(fit);
    create.memory = V4L2_MEMORY_MMAP;
    create.format = format_;
    // A driver without the ioctl, or one that gives no more, is not asked
    // again; nor one that numbers new buffers past a gap, which these
    // buffers, indexed by number, cannot follow.
    if (xioctl(fd_.get(), VIDIOC_CREATE_BUFS, &create) != 0 || create.count == 0 ||
        create.index != first) {
        adds_buffers_ = false;
        return;
    }
    const StreamLayout& layout = buffers.layout();
    const uint32_t planes = layout.chroma_stride ? 2 : 1;
    for (uint32_t index = first; index < first + std::min<size_t>(create.count, fit); ++index) {
        CaptureBuffer queried(buffer_type_, index);
        if (xioctl(fd_.get(), VIDIOC_QUERYBUF, queried.get()) != 0 ||
            plane_count(queried.buffer()) != planes) {
            adds_buffers_ = false;
            break;
        }
        const BufferPlane luma = plane_of(queried.buffer(), 0);
        const BufferPlane chroma = plane_of(queried.buffer(), 1);
        if (luma.length < first_plane_bytes(layout) || chroma.length < chroma_plane_bytes(layout)) {
            adds_buffers_ = false;
            break;
        }
        Mapping luma_mapping = map_buffer(fd_.get(), luma.length, luma.mem_offset);
        Mapping chroma_mapping =
            planes == 2 ? map_buffer(fd_.get(), chroma.length, chroma.mem_offset) : Mapping();
        if (!luma_mapping.data() || (planes == 2 && !chroma_mapping.data()) ||
            !buffers.add_buffer(std::move(luma_mapping), std::move(chroma_mapping))) {
            adds_buffers_ = false;
            break;
        }
        CaptureBuffer queued(buffer_type_, index);
        if (xioctl(fd_.get(), VIDIOC_QBUF, queued.get()) != 0) {
            // Added but not with the driver: as for a buffer it refuses back.
            adds_buffers_ = false;
            requeue_failed_.store(true, std::memory_order_release);
            if (wake_) signal_eventfd(wake_->get());
            break;
        }
    }
    if (reported_count_) reported_count_->store(buffers_->buffer_count(), std::memory_order_relaxed);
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
