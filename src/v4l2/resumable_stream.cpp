/*
 * Keeps one capture supplied with a stream. An empty stream_ means the connection is lost, and the
 * methods split on that: restart and restart_silent act on a stream that is there, camera_added
 * and resume_if_due only when there is none. A failed restart leaves the ended stream in place, so
 * lose must follow before a resume can happen.
 */
#include "v4l2/resumable_stream.h"

#include <errno.h>

#include <algorithm>
#include <cxxabi.h>
#include <optional>

#include "v4l2/discovery.h"
#include "v4l2/errors.h"

namespace uvc::v4l2 {

ResumableStream::ResumableStream(std::shared_ptr<CaptureStream> stream, CameraKey key,
                                 CaptureRequest request, std::shared_ptr<const UniqueFd> wake,
                                 std::shared_ptr<std::atomic<uint64_t>> buffer_count)
    : key_(std::move(key)),
      request_(request),
      wake_(std::move(wake)),
      buffer_count_(std::move(buffer_count)) {
    adopt(std::move(stream));
}

bool ResumableStream::restart() {
    // A stream that fails again before it gave a frame is not restarted: the
    // camera is treated as gone.
    if (!restarted_without_frame_ && reopen()) {
        restarted_without_frame_ = true;
        return true;
    }
    // Cleared so that a stream resumed later has its own one restart.
    restarted_without_frame_ = false;
    return false;
}

bool ResumableStream::restart_silent() {
    if (stream_->restart_streaming() != 0) return reopen();
    // The stream object stays the same, so adopt is not needed, only its reset of numbering and
    // clock.
    streaming_began();
    return true;
}

bool ResumableStream::reopen() {
    // Ended before the new start, which opens the same node and needs its buffer queue for itself.
    stream_->end();
    try {
        adopt(start_stream(stream_->node(), request_));
        return true;
    } catch (const abi::__forced_unwind&) {
        // glibc ends the process if a catch-all swallows a thread's cancellation.
        throw;
    } catch (...) {
        return false;
    }
}

void ResumableStream::lose() noexcept {
    end_current();
    stream_.reset();
}

void ResumableStream::end_current() noexcept {
    if (stream_) stream_->end();
}

void ResumableStream::camera_added() noexcept {
    if (!stream_) schedule_.camera_added(ResumeSchedule::Clock::now());
}

int ResumableStream::wait_ms() const noexcept {
    return schedule_.wait_ms(ResumeSchedule::Clock::now());
}

bool ResumableStream::resume_if_due() {
    if (stream_ || !schedule_.due(ResumeSchedule::Clock::now())) return false;
    try {
        const std::optional<CaptureNode> node = find_camera(key_);
        if (!node) {
            schedule_.clear();  // another camera came: wait for the next one
            return false;
        }
        adopt(start_stream(node->path, request_));
    } catch (const abi::__forced_unwind&) {
        throw;  // the thread is being ended: never swallowed (CaptureLoop::notify)
    } catch (const CameraError& error) {
        // Not yet ours to open, taken by another program, or not ready.
        schedule_.attempt_failed(error.error == EBUSY, ResumeSchedule::Clock::now());
        return false;
    } catch (...) {
        // Not counted as busy, so attempts stop once kPatience has run out.
        schedule_.attempt_failed(false, ResumeSchedule::Clock::now());
        return false;
    }
    schedule_.clear();
    return true;
}

void ResumableStream::adopt(std::shared_ptr<CaptureStream> stream) {
    stream->wake_on_requeue_failure(wake_);
    stream->report_buffer_count(buffer_count_);
    stream_ = std::move(stream);
    streaming_began();
}

void ResumableStream::streaming_began() noexcept {
    numbering_.stream_restarted();  // the driver counts afresh from STREAMON
    streaming_began_ = std::chrono::steady_clock::now();
}

uint64_t ResumableStream::most_lost_since_streamon() const noexcept {
    if (!stream_ || !stream_->videobuf2_queue()) return 0;
    const std::chrono::duration<double> since = std::chrono::steady_clock::now() - streaming_began_;
    // At 30 fps, half a second after STREAMON, this gives 0.5 * 30 * 2 + 2 = 32: a first buffer
    // numbered 5 means 5 lost frames, one numbered 1000 means none.
    return static_cast<uint64_t>(std::max(0.0, since.count()) * request_.fps * 2) + 2;
}

}  // namespace uvc::v4l2
