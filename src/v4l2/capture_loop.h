// The capture thread of one running device. It waits in poll() on the
// camera, a wake-up eventfd (for stop, and for a buffer the driver refused)
// and the kernel's device events; it takes each filled buffer from the
// driver into the device's slot, restarts the stream of a camera that fell
// silent (silence_watch.h says when), and tells the device's callbacks when
// the camera is lost and when it is back (resumable_stream.h restarts, loses
// and resumes the stream). A silent camera is not a lost one: its capture
// runs on and its waiters wait on. Before a frame it reads the colour
// encoding again when a control was set or the driver said its source
// changed. A thread that cannot go on (poll fails) ends its stream, closes
// the slot and clears the device's running flag, and only then reports the
// camera lost. A thread waiting for a frame takes the buffer it is woken for
// itself instead (waiter_relay.h); taking buffers is serialised by one lock,
// whichever thread does it.
#pragma once

#include <linux/videodev2.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "model/connection_callbacks.h"
#include "model/frame_slot.h"
#include "v4l2/camera_identity.h"
#include "v4l2/capture_stream.h"
#include "v4l2/epoll_set.h"
#include "v4l2/resumable_stream.h"
#include "v4l2/silence_watch.h"
#include "v4l2/waiter_relay.h"
#include "v4l2/stream.h"
#include "v4l2/system_calls.h"

namespace uvc::v4l2 {

using BufferSlot = LatestSlot<LentBuffer>;

class CaptureLoop final : public SelfService {
public:
    struct Setup {
        std::shared_ptr<CaptureStream> stream;  // started, every buffer queued
        CameraKey key;                          // how the camera is found again
        CaptureRequest request;                 // the mode to resume in
        std::shared_ptr<BufferSlot> slot;
        std::shared_ptr<ConnectionCallbacks> callbacks;
        std::shared_ptr<std::atomic<bool>> running;  // the device's; cleared when the thread gives up
        std::shared_ptr<std::atomic<bool>> recheck_color;  // the device's; set after each control set
        std::shared_ptr<std::atomic<uint64_t>> buffer_count;  // the device's; the stream's buffers
    };

    // Starts the thread; it owns the stream from now on. Throws when the
    // thread's wake-up or the hot-plug watch cannot be had (the stream ends).
    static std::shared_ptr<CaptureLoop> launch(Setup setup);

    // Ends capture: no notification starts after this returns, and the
    // stream has ended, so the camera can be started again at once. Waits for
    // the thread unless it is inside a callback (or this is that thread):
    // then the thread ends on its own when that callback returns.
    void stop() noexcept;

    explicit CaptureLoop(Setup setup);

    // A waiting taker waits on the camera and takes the buffer it is woken
    // for into the slot (waiter_relay.h).
    Served serve(std::optional<Clock::time_point> until) override;

private:
    // Empty: ready, said the wake-up, yet nothing to take.
    enum class Dequeued { Drained, Empty, Lost, Broken };
    enum Tag : uint32_t { kCamera };
    static constexpr int kAllReady = 1 << 30;
    // A poll that slept this long was woken by a buffer filled meanwhile.
    static constexpr std::chrono::milliseconds kWokenAfter{1};

    void run();
    bool stopping();
    // Registers the current stream's camera with the waiters, then with the
    // capture thread; unwatching withdraws it from both.
    void watch_camera() noexcept;
    void unwatch_camera() noexcept;
    uint32_t reported() noexcept;
    // Takes filled buffers into the slot, at most `most`; events_first: the
    // camera's events are not polled for now, so they are taken first.
    Dequeued dequeue_ready(short revents, int most, bool events_first);
    void take_camera_events() noexcept;
    void deliver(const v4l2_buffer& buffer);
    void follow_color_change() noexcept;
    void restart_or_lose();
    void restart_silent();
    void lose_connection();
    void resumed();
    void give_up();
    void notify(ConnectionCallbacks::Kind kind);

    Setup setup_;  // its stream handed on to stream_
    std::shared_ptr<const UniqueFd> wake_;  // shared with the streams
    UniqueFd uevents_;
    ResumableStream stream_;
    WaiterRelay relay_;
    EpollSet camera_frames_;  // the capture thread's watch on the camera's frames
    UniqueFd camera_;         // the camera registered there, for frames and errors
    std::atomic<uint32_t> handed_back_{0};  // what a waiter saw and left to this thread
    uint64_t visits_seen_ = 0;              // the waiters' visits as of this thread's last wake
    // Held while buffers are taken from the driver, by the capture thread or
    // a waiter; guards the numbering, the colour and silence_.
    std::mutex dequeue_mutex_;
    SilenceWatch silence_;
    std::thread thread_;

    std::mutex mutex_;
    bool stopping_ = false;
    bool in_callback_ = false;
};

}  // namespace uvc::v4l2
