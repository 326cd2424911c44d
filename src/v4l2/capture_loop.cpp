#include "v4l2/capture_loop.h"

#include <errno.h>
#include <linux/videodev2.h>
#include <poll.h>

#include <algorithm>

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
      silence_(setup_.request.fps, SilenceWatch::Clock::now()) {}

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
        if (busy) stream_.end_current();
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
        pollfd fds[3] = {{wake_->get(), POLLIN, 0},
                         {uevents_.get(), POLLIN, 0},
                         {-1, POLLIN | POLLPRI, 0}};
        int wait_ms = stream_.wait_ms();
        if (stream_.current()) {
            fds[2].fd = stream_.current()->fd();
            wait_ms = sooner(wait_ms, silence_.wait_ms(SilenceWatch::Clock::now()));
        }
        if (poll_for(fds, 3, wait_ms) < 0) {
            give_up();
            break;
        }
        if (fds[0].revents) {  // stopping, or a buffer the driver refused
            drain_eventfd(wake_->get());
            if (stream_.current() && stream_.current()->requeue_failed()) restart_or_lose();
            continue;
        }
        if (fds[1].revents && drain_uevents(uevents_.get())) stream_.camera_added();
        if (stream_.resume_if_due()) resumed();
        if ((fds[2].revents & POLLPRI) && stream_.current() &&
            take_source_changes(stream_.current()->fd()))
            setup_.recheck_color->store(true, std::memory_order_release);
        if ((fds[2].revents & ~POLLPRI) && stream_.current()) dequeue_ready(fds[2].revents);
        if (stream_.current() && silence_.due(SilenceWatch::Clock::now())) restart_silent();
    }
    stream_.lose();
}

void CaptureLoop::dequeue_ready(short revents) {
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
            if (!broken) return;
        }
        if (err == ENODEV)
            lose_connection();
        else
            restart_or_lose();  // a fatal streaming error (EIO) or a stream that ended
        return;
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
    if (!stream_.restart()) {
        lose_connection();
        return;
    }
    silence_.heard(SilenceWatch::Clock::now());
}

// Counted as a restart only when the stream runs again: one that cannot be
// restarted is a camera lost.
void CaptureLoop::restart_silent() {
    {
        // A stop during a callback just now ended the stream: it stays ended.
        std::lock_guard lock(mutex_);
        if (stopping_) return;
    }
    if (!stream_.restart_silent()) {
        lose_connection();
        return;
    }
    setup_.slot->count_restart();
    silence_.restarted(SilenceWatch::Clock::now());
}

void CaptureLoop::lose_connection() {
    stream_.lose();
    // A waiting frame would keep the gone node's number taken, and the
    // camera would come back under another name.
    setup_.slot->clear();
    setup_.slot->mark_absent();
    notify(ConnectionCallbacks::Kind::Disconnected);
}

void CaptureLoop::resumed() {
    silence_.heard(SilenceWatch::Clock::now());
    setup_.slot->mark_present();
    notify(ConnectionCallbacks::Kind::Connected);
}

// Everything this thread does to the slot and the running flag is done
// before the camera is reported lost: from then on the device may be started
// again (from the callback too) with a capture of its own, whose slot and
// flag are no longer this thread's to touch.
void CaptureLoop::give_up() {
    const bool had_stream = stream_.current() != nullptr;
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
