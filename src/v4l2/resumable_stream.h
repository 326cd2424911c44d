// The stream of a capture that lives through its camera going away or
// falling silent. A stream that breaks is started afresh; when that fails, or it breaks again before
// giving a frame, or the camera is gone, the connection is lost. The camera
// is then looked for by its identity whenever the kernel adds a video
// device, and started in the same mode when found (resume_schedule.h says
// how often it is tried). Every stream it starts is adopted in one place,
// which also tells the frame numbering (sequence_extender.h). The capture
// thread's own, but for end_current.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "v4l2/camera_identity.h"
#include "v4l2/capture_stream.h"
#include "v4l2/resume_schedule.h"
#include "v4l2/sequence_extender.h"
#include "v4l2/stream.h"
#include "v4l2/system_calls.h"

namespace uvc::v4l2 {

class ResumableStream {
public:
    // wake is signalled by each stream when the driver refuses a buffer;
    // buffer_count is told each stream's number of buffers.
    ResumableStream(std::shared_ptr<CaptureStream> stream, CameraKey key, CaptureRequest request,
                    std::shared_ptr<const UniqueFd> wake,
                    std::shared_ptr<std::atomic<uint64_t>> buffer_count);

    // The running stream; none while the connection is lost.
    const std::shared_ptr<CaptureStream>& current() const noexcept { return stream_; }

    // The capture's number for the current stream's next buffer, which the
    // driver numbered driver_sequence; dropped buffers are numbered too.
    SequenceExtender::Numbered number(uint32_t driver_sequence) noexcept {
        return numbering_.next(driver_sequence,
                               numbering_.at_stream_start() ? most_lost_since_streamon() : 0);
    }

    // A frame came through: the stream is sound again.
    void frame_delivered() noexcept { restarted_without_frame_ = false; }

    // After a fatal streaming error, a refused buffer or a stream that ended:
    // ends it and starts it afresh. False when it is not restarted: the
    // camera is to be treated as gone (lose).
    bool restart();
    // The camera fell silent: streaming is stopped and started again on the
    // same queue, or, when the driver refuses that, the stream ends and
    // starts afresh. Either way the frames that follow count from 0 again.
    // False when it is not restarted: the camera is to be treated as gone.
    bool restart_silent();
    // Ends the stream, if any, and lets it go: the camera is gone, or
    // capture is over.
    void lose() noexcept;
    // Ends the stream, if any, but keeps it: for another thread, while the
    // capture thread runs none of the other methods.
    void end_current() noexcept;

    // The kernel added a video device: while lost, an attempt is due now.
    void camera_added() noexcept;
    // How long poll() may wait for anything else; -1: no attempt planned.
    int wait_ms() const noexcept;
    // While lost and an attempt is due: finds the camera and starts it.
    // True when it runs again.
    bool resume_if_due();

private:
    bool reopen();
    void adopt(std::shared_ptr<CaptureStream> stream);
    void streaming_began() noexcept;
    // The most frames the current stream's driver can have numbered since
    // STREAMON: twice what the time since allows at the requested rate, and
    // two more. Only a videobuf2 driver is trusted to count from 0 there.
    uint64_t most_lost_since_streamon() const noexcept;

    std::shared_ptr<CaptureStream> stream_;
    const CameraKey key_;
    const CaptureRequest request_;
    const std::shared_ptr<const UniqueFd> wake_;
    const std::shared_ptr<std::atomic<uint64_t>> buffer_count_;
    ResumeSchedule schedule_;
    SequenceExtender numbering_;
    std::chrono::steady_clock::time_point streaming_began_{};
    bool restarted_without_frame_ = false;
};

}  // namespace uvc::v4l2
