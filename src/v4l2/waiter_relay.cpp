/*
 * Lends the offered stream to threads waiting for a frame, for the length of a Visit. mutex_
 * guards the offer and the visitor count, but a visitor waits in epoll without holding it.
 * Withdrawing clears the offer first, so newcomers are turned away, and then waits out those
 * inside.
 */
#include "v4l2/waiter_relay.h"

#include <stdexcept>

namespace uvc::v4l2 {

WaiterRelay::WaiterRelay() : leave_(make_eventfd()) {
    if (!waiters_.add(leave_.get(), EPOLLIN, kLeave))
        throw std::runtime_error("epoll: cannot watch the wake-up");
}

void WaiterRelay::offer(const std::shared_ptr<CaptureStream>& stream) noexcept {
    std::lock_guard lock(mutex_);
    if (!stream) return;
    // Without exclusive wake-ups (a kernel older than 4.5) both threads
    // would wake for every frame: waiters then leave the camera to the
    // capture thread.
    UniqueFd camera = duplicate(stream->fd());
    if (!camera || !waiters_.add(camera.get(), EPOLLIN | EPOLLEXCLUSIVE, kCamera)) return;
    camera_ = std::move(camera);
    offered_ = stream;
}

void WaiterRelay::withdraw() noexcept {
    std::unique_lock lock(mutex_);
    offered_.reset();
    if (visitors_ > 0) {
        // The eventfd stays readable until drained, so a visitor that has yet to call wait also
        // leaves. Draining before the count reaches zero could strand it.
        signal_eventfd(leave_.get());
        empty_.wait(lock, [&] { return visitors_ == 0; });
        drain_eventfd(leave_.get());
    }
    if (camera_) {
        waiters_.remove(camera_.get());
        camera_.reset();
    }
}

WaiterRelay::Visit::Visit(WaiterRelay& relay) : relay_(relay) {
    std::lock_guard lock(relay_.mutex_);
    if (!relay_.offered_) return;
    stream_ = relay_.offered_;
    ++relay_.visitors_;
    relay_.visits_.fetch_add(1, std::memory_order_relaxed);
}

WaiterRelay::Visit::~Visit() {
    if (!stream_) return;
    // Dropped before the count falls, so no Visit still holds the stream when withdraw returns.
    stream_.reset();
    std::lock_guard lock(relay_.mutex_);
    if (--relay_.visitors_ == 0) relay_.empty_.notify_all();
}

int WaiterRelay::Visit::wait(int timeout_ms, uint32_t& events) noexcept {
    epoll_event ready[2];
    const int count = relay_.waiters_.wait(ready, 2, timeout_ms);
    events = 0;
    for (int i = 0; i < count; ++i) {
        // Leaving wins even when a frame is ready in the same batch.
        if (ready[i].data.u32 == kLeave) return 0;
        events = ready[i].events;
    }
    return count;
}

}  // namespace uvc::v4l2
