// Who takes filled buffers from the driver: a thread waiting for a frame, or
// the capture thread. Both wait on the camera in epoll sets registered
// exclusively (EPOLLEXCLUSIVE), the waiters' first: the kernel wakes only
// the first of them that is waiting, so a frame wakes a waiting consumer
// alone, which takes it itself, and wakes the capture thread only when no
// consumer is waiting (it then puts the frame in the slot as ever). One
// thread wakes per frame either way. Errors wake both; they are the capture
// thread's to handle. Before the capture thread ends or replaces the stream
// it withdraws the offer, which waits until no waiter is inside.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "v4l2/capture_stream.h"
#include "v4l2/epoll_set.h"
#include "v4l2/system_calls.h"

namespace uvc::v4l2 {

class WaiterRelay {
public:
    WaiterRelay();

    // The capture thread's side.
    //
    // Waiters may wait on this stream and dequeue its buffers from now on.
    // Call it before the capture thread registers the camera in its own set:
    // exclusive waits are woken in the order they were registered.
    void offer(const std::shared_ptr<CaptureStream>& stream) noexcept;
    // No waiter may any more; returns once none is waiting or dequeuing.
    void withdraw() noexcept;
    // How many visits waiters have made so far: the capture thread watches
    // the camera through its exclusive registration only while they come.
    uint64_t visits() const noexcept { return visits_.load(std::memory_order_relaxed); }

    // A waiter's side: inside, while it holds an admitted Visit, the stream
    // stays open and its descriptor valid. One waiter visits at a time.
    class Visit {
    public:
        explicit Visit(WaiterRelay& relay);
        ~Visit();
        Visit(const Visit&) = delete;
        Visit& operator=(const Visit&) = delete;
        // The stream to dequeue; none when the waiter is turned away.
        const std::shared_ptr<CaptureStream>& stream() const noexcept { return stream_; }
        // Waits for the camera: its epoll events, 0 when the time ran out
        // or the visit must end (the offer is being withdrawn), -1 with
        // errno set (EINTR: a signal).
        int wait(int timeout_ms, uint32_t& events) noexcept;

    private:
        WaiterRelay& relay_;
        std::shared_ptr<CaptureStream> stream_;
    };

private:
    enum Tag : uint32_t { kCamera, kLeave };

    EpollSet waiters_;
    UniqueFd leave_;   // eventfd: a withdrawal under way
    UniqueFd camera_;  // the offered stream's camera, as registered in waiters_

    std::mutex mutex_;
    std::condition_variable empty_;  // no visitor inside
    std::shared_ptr<CaptureStream> offered_;
    int visitors_ = 0;
    std::atomic<uint64_t> visits_{0};
};

}  // namespace uvc::v4l2
