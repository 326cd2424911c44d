#include "v4l2/waiter_relay.h"

#include <sys/timerfd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace uvc::v4l2 {

namespace {

UniqueFd make_timerfd() {
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd < 0) throw std::runtime_error(std::string("timerfd: ") + std::strerror(errno));
    return UniqueFd(fd);
}

}  // namespace

std::chrono::nanoseconds WaiterRelay::lease_for(uint32_t fps) noexcept {
    if (fps == 0) return std::chrono::milliseconds(100);
    return std::chrono::nanoseconds(2'000'000'000 / fps);
}

WaiterRelay::WaiterRelay(uint32_t fps)
    : lease_(lease_for(fps)), leave_(make_eventfd()), lease_timer_(make_timerfd()) {}

void WaiterRelay::offer(std::shared_ptr<CaptureStream> stream) noexcept {
    std::lock_guard lock(mutex_);
    offered_ = std::move(stream);
}

void WaiterRelay::withdraw() noexcept {
    std::unique_lock lock(mutex_);
    offered_.reset();
    waiters_poll_ = false;
    capture_thread_needed_ = false;
    if (visitors_ == 0) return;
    signal_eventfd(leave_.get());
    empty_.wait(lock, [&] { return visitors_ == 0; });
    drain_eventfd(leave_.get());
}

bool WaiterRelay::capture_thread_polls() const noexcept {
    return !waiters_poll_.load(std::memory_order_acquire);
}

void WaiterRelay::take_camera_back() noexcept {
    uint64_t expirations;
    (void)!::read(lease_timer_.get(), &expirations, sizeof expirations);  // if it ran out
    std::lock_guard lock(mutex_);
    if (pollers_ == 0) waiters_poll_ = false;
}

void WaiterRelay::capture_thread_polled() noexcept {
    if (!capture_thread_needed_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(mutex_);
    capture_thread_needed_ = false;
}

void WaiterRelay::arm_lease() noexcept {
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(lease_.count() / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(lease_.count() % 1'000'000'000);
    ::timerfd_settime(lease_timer_.get(), 0, &when, nullptr);
}

WaiterRelay::Visit::Visit(WaiterRelay& relay, bool polls) : relay_(relay), polls_(polls) {
    std::lock_guard lock(relay_.mutex_);
    if (!relay_.offered_ || relay_.capture_thread_needed_) return;
    // Without a poller, the capture thread takes each buffer as it comes.
    if (!polls_ && !relay_.waiters_poll_) return;
    stream_ = relay_.offered_;
    ++relay_.visitors_;
    if (polls_) {
        ++relay_.pollers_;
        relay_.waiters_poll_ = true;
    }
}

WaiterRelay::Visit::~Visit() {
    if (!stream_) return;
    stream_.reset();
    std::lock_guard lock(relay_.mutex_);
    if (polls_) {
        --relay_.pollers_;
        if (relay_.waiters_poll_) relay_.arm_lease();
    }
    if (--relay_.visitors_ == 0) relay_.empty_.notify_all();
}

void WaiterRelay::Visit::hand_back(int capture_wake_fd) noexcept {
    {
        std::lock_guard lock(relay_.mutex_);
        relay_.capture_thread_needed_ = true;
        relay_.waiters_poll_ = false;
    }
    signal_eventfd(capture_wake_fd);
}

}  // namespace uvc::v4l2
