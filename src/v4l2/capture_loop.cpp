#include "v4l2/capture_loop.h"

#include <errno.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/epoll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <cxxabi.h>
#include <optional>
#include <stdexcept>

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
      stream_(std::move(setup_.stream), setup_.key, setup_.request, wake_, setup_.buffer_count),
      silence_(setup_.request.fps, SilenceWatch::Clock::now()) {
    watch_camera();
}

// The waiters' registration first: see waiter_relay.h. A kernel without
// exclusive waits has the capture thread woken for every frame, as a plain
// poll would. A camera epoll cannot watch is polled by this thread alone.
void CaptureLoop::watch_camera() noexcept {
    unwatch_camera();
    const std::shared_ptr<CaptureStream>& stream = stream_.current();
    if (!stream || !stream->videobuf2_queue()) return;
    relay_.offer(stream);
    camera_ = duplicate(stream->fd());
    const bool frames = camera_ &&
                        (camera_frames_.add(camera_.get(), EPOLLIN | EPOLLEXCLUSIVE, kCamera) ||
                         camera_frames_.add(camera_.get(), EPOLLIN, kCamera));
    if (!frames) unwatch_camera();  // polled directly, as the waiters leave it
}

void CaptureLoop::unwatch_camera() noexcept {
    relay_.withdraw();
    if (!camera_) return;
    camera_frames_.remove(camera_.get());
    camera_.reset();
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
            unwatch_camera();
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
        // While waiters come, poll() on the camera's epoll set, readable
        // only when this thread is to take the frame (waiter_relay.h).
        // Otherwise, and for a camera epoll cannot watch, on the camera
        // itself, which costs less. The watch changes only when this thread
        // wakes anyway: the first frame after a waiter came wakes both, the
        // first it takes after they stopped coming is taken the cheaper way
        // next time. While watched, the camera's events are not waited for:
        // any registration for them sits on the queue the driver wakes for
        // every frame, and would wake this thread with each (in the kernel
        // only, yet it doubled the waiters' cost per frame). Whoever takes a
        // frame then looks for them first instead.
        const uint64_t visits = relay_.visits();
        const bool watched = camera_ && visits != visits_seen_;
        visits_seen_ = visits;
        pollfd fds[3] = {{wake_->get(), POLLIN, 0},
                         {uevents_.get(), POLLIN, 0},
                         {camera_frames_.fd(), POLLIN, 0}};
        if (!watched && stream_.current()) fds[2] = {stream_.current()->fd(), POLLIN | POLLPRI, 0};
        const SilenceWatch::Clock::time_point asleep = SilenceWatch::Clock::now();
        if (poll_for(fds, 3, sooner(stream_.wait_ms(), silence_ms)) < 0) {
            give_up();
            break;
        }
        uint32_t camera = fds[2].revents & ~POLLPRI;
        const uint32_t camera_events = watched ? 0 : fds[2].revents & POLLPRI;
        if (watched && camera) camera = POLLIN;  // what the camera reports comes with DQBUF
        if (fds[0].revents) {  // stopping, a buffer the driver refused, or a waiter's hand-back
            drain_eventfd(wake_->get());
            if (stopping()) break;
            if (stream_.current() && stream_.current()->requeue_failed()) {
                restart_or_lose();
                continue;
            }
            camera |= handed_back_.exchange(0);
        }
        if (fds[1].revents && drain_uevents(uevents_.get())) stream_.camera_added();
        if (stream_.resume_if_due()) resumed();
        if (!stream_.current()) continue;
        if ((camera_events & EPOLLPRI) && take_source_changes(stream_.current()->fd()))
            setup_.recheck_color->store(true, std::memory_order_release);
        if (!camera) continue;
        // As for a waiter (serve): a buffer filled while this thread slept is
        // all but always the only one ready.
        const bool woken = SilenceWatch::Clock::now() - asleep >= kWokenAfter;
        Dequeued outcome = dequeue_ready(camera, woken ? 1 : kAllReady, watched);
        // Ready with nothing to take: what the camera reports decides.
        if (outcome == Dequeued::Empty) outcome = dequeue_ready(reported(), kAllReady, watched);
        if (outcome == Dequeued::Lost)
            lose_connection();
        else if (outcome == Dequeued::Broken)
            restart_or_lose();
    }
    unwatch_camera();
    stream_.lose();
}

SelfService::Served CaptureLoop::serve(std::optional<Clock::time_point> until) {
    WaiterRelay::Visit visit(relay_);
    if (!visit.stream()) return Served::Refused;
    const Clock::time_point asleep = Clock::now();
    int timeout_ms = -1;
    if (until) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - asleep);
        timeout_ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
    }
    uint32_t events = 0;
    const int ready = visit.wait(timeout_ms, events);
    if (ready < 0) return errno == EINTR ? Served::Interrupted : Served::Refused;
    if (ready == 0) return Served::Waited;
    // Woken by the buffer the driver just filled, this thread finds it the
    // only one ready: it takes that one, sparing a DQBUF that would find
    // nothing. Buffers ready at once may have piled up while it was away:
    // it takes them all, and the slot keeps the newest.
    const bool woken = Clock::now() - asleep >= kWokenAfter;
    if ((events & (EPOLLERR | EPOLLHUP)) == 0 && (events & EPOLLIN)) {
        const Dequeued outcome = dequeue_ready(POLLIN, woken ? 1 : kAllReady, true);
        if (outcome == Dequeued::Drained || outcome == Dequeued::Empty) return Served::Waited;
    }
    // Errors and hang-ups are the capture thread's to handle (the driver
    // may have woken this thread alone); this taker waits for what it
    // delivers.
    handed_back_.fetch_or(events | EPOLLIN);
    signal_eventfd(wake_->get());
    return Served::Refused;
}

bool CaptureLoop::stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

// What the camera's registration for frames reports now.
uint32_t CaptureLoop::reported() noexcept {
    epoll_event ready{};
    if (!camera_ || camera_frames_.wait(&ready, 1, 0) != 1) return 0;
    return ready.events;
}

CaptureLoop::Dequeued CaptureLoop::dequeue_ready(short revents, int most, bool events_first) {
    std::lock_guard lock(dequeue_mutex_);
    if (events_first) take_camera_events();
    bool dequeued = false;
    for (int taken = 0; taken < most; ++taken) {
        CaptureBuffer buffer(stream_.current()->buffer_type());
        const int err = xioctl(stream_.current()->fd(), VIDIOC_DQBUF, buffer.get());
        if (err == 0) {
            dequeued = true;
            deliver(buffer.buffer());
            continue;
        }
        if (err == EAGAIN) {
            // An error flag with nothing to take means the stream broke.
            if (dequeued) return Dequeued::Drained;
            if (revents & (POLLERR | POLLHUP)) return Dequeued::Broken;
            return revents == 0 ? Dequeued::Drained : Dequeued::Empty;
        }
        // A fatal streaming error (EIO) or a stream that ended breaks it.
        return err == ENODEV ? Dequeued::Lost : Dequeued::Broken;
    }
    return Dequeued::Drained;
}

void CaptureLoop::deliver(const v4l2_buffer& buffer) {
    follow_color_change();
    const SequenceExtender::Numbered number = stream_.number(buffer.sequence);
    // A dropped buffer does not displace a good frame waiting in the slot;
    // it is a frame lost like those the sequence skipped, or one that came
    // damaged.
    bool damaged = false;
    std::shared_ptr<LentBuffer> lent =
        lend_dequeued(stream_.current(), buffer, number.sequence, &damaged);
    if (damaged) setup_.slot->count_damaged();
    setup_.slot->count_dropped(number.skipped + (lent || damaged ? 0 : 1));
    if (!lent) return;
    stream_.frame_delivered();
    silence_.heard(SilenceWatch::Clock::now());
    setup_.slot->put(std::move(lent));
}

// A poll() that does not wait costs less than VIDIOC_DQEVENT finding none
// (about 2 against 3.3 µs per frame in the test guest), and far less than a
// wake-up per frame. Drivers that refused the subscription (uvcvideo sends
// no source changes) are not asked.
void CaptureLoop::take_camera_events() noexcept {
    const std::shared_ptr<CaptureStream>& stream = stream_.current();
    if (!stream->sends_source_changes()) return;
    pollfd camera{stream->fd(), POLLPRI, 0};
    if (poll_for(&camera, 1, 0) == 1 && (camera.revents & POLLPRI) &&
        take_source_changes(stream->fd()))
        setup_.recheck_color->store(true, std::memory_order_release);
}

void CaptureLoop::follow_color_change() noexcept {
    std::atomic<bool>& recheck = *setup_.recheck_color;
    if (!recheck.load(std::memory_order_acquire) || !recheck.exchange(false)) return;
    if (const std::optional<FrameColor> color = reported_color(stream_.current()->fd(), stream_.current()->buffer_type()))
        stream_.current()->set_color(*color);
}

void CaptureLoop::restart_or_lose() {
    unwatch_camera();
    if (!stream_.restart()) {
        lose_connection();
        return;
    }
    {
        std::lock_guard lock(dequeue_mutex_);
        silence_.heard(SilenceWatch::Clock::now());
    }
    watch_camera();
}

// Counted as a restart only when the stream runs again: one that cannot be
// restarted is a camera lost.
void CaptureLoop::restart_silent() {
    {
        // A stop during a callback just now ended the stream: it stays ended.
        std::lock_guard lock(mutex_);
        if (stopping_) return;
    }
    unwatch_camera();
    if (!stream_.restart_silent()) {
        lose_connection();
        return;
    }
    setup_.slot->count_restart();
    {
        std::lock_guard lock(dequeue_mutex_);
        silence_.restarted(SilenceWatch::Clock::now());
    }
    watch_camera();
}

void CaptureLoop::lose_connection() {
    unwatch_camera();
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
    watch_camera();
    notify(ConnectionCallbacks::Kind::Connected);
}

// Everything this thread does to the slot and the running flag is done
// before the camera is reported lost: from then on the device may be started
// again (from the callback too) with a capture of its own, whose slot and
// flag are no longer this thread's to touch.
void CaptureLoop::give_up() {
    const bool had_stream = stream_.current() != nullptr;
    unwatch_camera();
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
