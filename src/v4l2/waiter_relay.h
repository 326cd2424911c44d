// Who takes filled buffers from the driver: the capture thread, or a thread
// waiting for a frame. A waiter that polls the camera and dequeues itself
// wakes once per frame, where a handover from the capture thread wakes two
// threads. While waiters do that, the capture thread leaves the camera out
// of its poll; it takes it back when no waiter has come back for a lease
// (two frame intervals), so that a slow consumer still finds the newest
// frame and the driver never runs out of buffers, when a device comes or
// goes, and whenever the camera reports more than a filled buffer (an
// error, a source change), which only the capture thread handles. Before the capture thread ends or replaces the
// stream it withdraws the offer, which waits until no waiter is inside.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "v4l2/capture_stream.h"
#include "v4l2/system_calls.h"

namespace uvc::v4l2 {

class WaiterRelay {
public:
    // fps: the rate asked for (0: unknown), for the lease.
    explicit WaiterRelay(uint32_t fps);

    static std::chrono::nanoseconds lease_for(uint32_t fps) noexcept;

    // The capture thread's side.
    //
    // Waiters may poll and dequeue this stream from now on.
    void offer(std::shared_ptr<CaptureStream> stream) noexcept;
    // No waiter may any more; returns once none is polling or dequeuing.
    void withdraw() noexcept;
    // Whether the capture thread polls the camera itself now.
    bool capture_thread_polls() const noexcept;
    // Readable when a lease ran out; poll it with the others.
    int lease_fd() const noexcept { return lease_timer_.get(); }
    // The lease ran out, or a device came or went (maybe this camera, which
    // then errs only to whoever polls it): the camera goes back to the
    // capture thread unless a waiter is polling it at this moment.
    void take_camera_back() noexcept;
    // The capture thread dealt with what the camera reported: waiters may
    // poll it again.
    void capture_thread_polled() noexcept;

    // A waiter's side: inside, while it holds an admitted Visit, the stream
    // stays open and its descriptor valid.
    class Visit {
    public:
        Visit(WaiterRelay& relay, bool polls);
        ~Visit();
        Visit(const Visit&) = delete;
        Visit& operator=(const Visit&) = delete;
        // The stream to poll and dequeue; none when the waiter is turned away.
        const std::shared_ptr<CaptureStream>& stream() const noexcept { return stream_; }
        // Readable when the visit must end (the offer is withdrawn).
        int leave_fd() const noexcept { return relay_.leave_.get(); }
        // The camera reported what only the capture thread handles.
        void hand_back(int capture_wake_fd) noexcept;

    private:
        WaiterRelay& relay_;
        std::shared_ptr<CaptureStream> stream_;
        const bool polls_;
    };

private:
    void arm_lease() noexcept;

    const std::chrono::nanoseconds lease_;
    UniqueFd leave_;        // eventfd: a withdrawal under way
    UniqueFd lease_timer_;  // timerfd, armed as each polling waiter leaves

    mutable std::mutex mutex_;
    std::condition_variable empty_;  // no visitor inside
    std::shared_ptr<CaptureStream> offered_;
    int visitors_ = 0;
    int pollers_ = 0;                // visitors polling the camera
    // Written under mutex_; the capture thread reads them without.
    std::atomic<bool> waiters_poll_{false};          // the capture thread leaves the camera to waiters
    std::atomic<bool> capture_thread_needed_{false};  // a waiter handed the camera back
};

}  // namespace uvc::v4l2
