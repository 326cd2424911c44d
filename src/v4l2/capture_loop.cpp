#include "v4l2/capture_loop.h"

#include <errno.h>
#include <linux/videodev2.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <cxxabi.h>
#include <optional>

#include "v4l2/color_changes.h"
#include "v4l2/dequeued_buffer.h"
#include "v4l2/uevents.h"

namespace uvc::v4l2 {

namespace {

// The sooner of two poll() timeouts, -1 meaning none.
int sooner(int a_ms, int b_ms) noexcept {
    if (a_ms < 0) return b_ms;
    if (b_ms < 0) return a_ms;
    return std::min(a_ms, b_ms);
}

}  // namespace

CaptureLoop::CaptureLoop(Setup setup)
    : setup_(std::move(setup)),
      wake_(std::make_shared<const UniqueFd>(make_eventfd())),
      uevents_(open_uevent_socket()),
      stream_(std::move(setup_.stream), setup_.key, setup_.request, wake_),
      relay_(setup_.request.fps),
      silence_(setup_.request.fps, SilenceWatch::Clock::now()) {
    relay_.offer(stream_.current());
}

std::shared_ptr<CaptureLoop> CaptureLoop::launch(Setup setup) {
    auto loop = std::make_shared<CaptureLoop>(std::move(setup));
    loop->thread_ = std::thread([self = loop] { self->run(); });
    return loop;
}

void CaptureLoop::stop() noexcept {
    bool busy;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        busy = in_callback_;
        // A thread inside a callback is not joined; it touches the camera
        // again only after it has seen stopping_, so the stream ends here
        // and the camera is free for the next start at once.
        if (busy) {
            relay_.withdraw();
            stream_.end_current();
        }
    }
    signal_eventfd(wake_->get());
    if (!thread_.joinable()) return;
    if (busy || thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

// Not noexcept: once the interpreter finalizes, it ends a thread still
// running a callback by unwinding it (pthread_exit), and that unwind must
// pass through (see notify).
void CaptureLoop::run() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
        }
        int silence_ms = -1;
        if (stream_.current()) {
            std::unique_lock lock(dequeue_mutex_);
            const SilenceWatch::Clock::time_point now = SilenceWatch::Clock::now();
            if (silence_.due(now)) {
                lock.unlock();
                restart_silent();
                continue;
            }
            silence_ms = silence_.wait_ms(now);
        }
        const bool polls_camera = stream_.current() && relay_.capture_thread_polls();
        pollfd fds[4] = {{wake_->get(), POLLIN, 0},
                         {uevents_.get(), POLLIN, 0},
                         {relay_.lease_fd(), POLLIN, 0},
                         {polls_camera ? stream_.current()->fd() : -1, POLLIN | POLLPRI, 0}};
        const int wait_ms = sooner(stream_.wait_ms(), silence_ms);
        if (poll_for(fds, 4, wait_ms) < 0) {
            give_up();
            break;
        }
        if (fds[0].revents) {  // stopping, a buffer the driver refused, or a waiter's hand-back
            drain_eventfd(wake_->get());
            if (stream_.current() && stream_.current()->requeue_failed()) restart_or_lose();
            continue;
        }
        if (fds[1].revents || fds[2].revents) relay_.take_camera_back();
        if (fds[1].revents && drain_uevents(uevents_.get())) stream_.camera_added();
        if (stream_.resume_if_due()) resumed();
        if (polls_camera && stream_.current()) {
            const short revents = fds[3].revents;
            if ((revents & POLLPRI) && take_source_changes(stream_.current()->fd()))
                setup_.recheck_color->store(true, std::memory_order_release);
            Dequeued outcome = Dequeued::Drained;
            if (revents & ~POLLPRI) outcome = dequeue_ready(revents);
            if (outcome == Dequeued::Lost)
                lose_connection();
            else if (outcome == Dequeued::Broken)
                restart_or_lose();
            else
                relay_.capture_thread_polled();
        }
    }
    relay_.withdraw();
    stream_.lose();
}

SelfService::Served CaptureLoop::serve(std::optional<Clock::time_point> until) {
    WaiterRelay::Visit visit(relay_, true);
    if (!visit.stream()) return Served::Refused;
    pollfd fds[2] = {{visit.stream()->fd(), POLLIN | POLLPRI, 0}, {visit.leave_fd(), POLLIN, 0}};
    int timeout_ms = -1;
    if (until) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
        timeout_ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
    }
    const int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0) return errno == EINTR ? Served::Interrupted : Served::Refused;
    if (ready == 0 || fds[1].revents) return Served::Waited;
    // Errors, hang-ups and source changes are the capture thread's to handle.
    if (fds[0].revents != POLLIN || dequeue_ready(POLLIN) != Dequeued::Drained)
        visit.hand_back(wake_->get());
    return Served::Waited;
}

void CaptureLoop::serve_ready() {
    WaiterRelay::Visit visit(relay_, false);
    if (visit.stream() && dequeue_ready(0) != Dequeued::Drained) visit.hand_back(wake_->get());
}

CaptureLoop::Dequeued CaptureLoop::dequeue_ready(short revents) {
    std::lock_guard lock(dequeue_mutex_);
    bool dequeued = false;
    for (;;) {
        v4l2_buffer buffer = mapped_capture_buffer();
        const int err = xioctl(stream_.current()->fd(), VIDIOC_DQBUF, &buffer);
        if (err == 0) {
            dequeued = true;
            deliver(buffer);
            continue;
        }
        if (err == EAGAIN) {
            // An error flag with nothing to take means the stream broke.
            const bool broken = (revents & (POLLERR | POLLHUP)) && !dequeued;
            if (!broken) return Dequeued::Drained;
        }
        // A fatal streaming error (EIO) or a stream that ended breaks it.
        return err == ENODEV ? Dequeued::Lost : Dequeued::Broken;
    }
}

void CaptureLoop::deliver(const v4l2_buffer& buffer) {
    follow_color_change();
    const SequenceExtender::Numbered number = stream_.number(buffer.sequence);
    // A dropped buffer does not displace a good frame waiting in the slot;
    // it is a frame lost like those the sequence skipped.
    std::shared_ptr<LentBuffer> lent = lend_dequeued(stream_.current(), buffer, number.sequence);
    setup_.slot->count_dropped(number.skipped + (lent ? 0 : 1));
    if (!lent) return;
    stream_.frame_delivered();
    silence_.heard(SilenceWatch::Clock::now());
    setup_.slot->put(std::move(lent));
}

void CaptureLoop::follow_color_change() noexcept {
    std::atomic<bool>& recheck = *setup_.recheck_color;
    if (!recheck.load(std::memory_order_acquire) || !recheck.exchange(false)) return;
    if (const std::optional<FrameColor> color = reported_color(stream_.current()->fd()))
        stream_.current()->set_color(*color);
}

void CaptureLoop::restart_or_lose() {
    relay_.withdraw();
    if (!stream_.restart()) {
        lose_connection();
        return;
    }
    {
        std::lock_guard lock(dequeue_mutex_);
        silence_.heard(SilenceWatch::Clock::now());
    }
    relay_.offer(stream_.current());
}

// Counted as a restart only when the stream runs again: one that cannot be
// restarted is a camera lost.
void CaptureLoop::restart_silent() {
    {
        // A stop during a callback just now ended the stream: it stays ended.
        std::lock_guard lock(mutex_);
        if (stopping_) return;
    }
    relay_.withdraw();
    if (!stream_.restart_silent()) {
        lose_connection();
        return;
    }
    setup_.slot->count_restart();
    {
        std::lock_guard lock(dequeue_mutex_);
        silence_.restarted(SilenceWatch::Clock::now());
    }
    relay_.offer(stream_.current());
}

void CaptureLoop::lose_connection() {
    relay_.withdraw();
    stream_.lose();
    // A waiting frame would keep the gone node's number taken, and the
    // camera would come back under another name.
    setup_.slot->clear();
    setup_.slot->mark_absent();
    notify(ConnectionCallbacks::Kind::Disconnected);
}

void CaptureLoop::resumed() {
    {
        std::lock_guard lock(dequeue_mutex_);
        silence_.heard(SilenceWatch::Clock::now());
    }
    relay_.offer(stream_.current());
    setup_.slot->mark_present();
    notify(ConnectionCallbacks::Kind::Connected);
}

// Everything this thread does to the slot and the running flag is done
// before the camera is reported lost: from then on the device may be started
// again (from the callback too) with a capture of its own, whose slot and
// flag are no longer this thread's to touch.
void CaptureLoop::give_up() {
    const bool had_stream = stream_.current() != nullptr;
    relay_.withdraw();
    stream_.lose();
    setup_.slot->close();
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        setup_.running->store(false, std::memory_order_release);
    }
    if (had_stream) notify(ConnectionCallbacks::Kind::Disconnected);
}

void CaptureLoop::notify(ConnectionCallbacks::Kind kind) {
    const std::shared_ptr<const DeviceCallback> callback = setup_.callbacks->get(kind);
    if (!callback || !*callback) return;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        in_callback_ = true;
    }
    try {
        (*callback)();
    } catch (const abi::__forced_unwind&) {
        // A callback still running when the interpreter finalizes: CPython
        // ends this thread by unwinding it, which must not be stopped (the
        // process would abort). The stream, if any, ends when the device
        // stops or goes.
        throw;
    } catch (...) {
        // A callback's failure is its own; capture goes on.
    }
    std::lock_guard lock(mutex_);
    in_callback_ = false;
}

}  // namespace uvc::v4l2
