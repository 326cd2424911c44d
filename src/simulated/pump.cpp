/*
 * Paces frames on a thread of its own and hands each one to the delegate through the output's
 * queue. The thread in run() waits for a frame's due time, draws into a new buffer and calls
 * submit_sample, whose task finds the delegate on the queue, calls it and releases the buffer.
 * Tests can reach the same delivery path without a pump through submit_sample and submit_drop. The
 * pump's mutex guards just the stop flag, while the world's and the output's mutexes are taken
 * briefly for settings.
 */
#include "simulated/pump.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <optional>

#include "simulated/picture.h"
#include "simulated/world_state.h"

namespace uvc::sim {

namespace {

using Clock = std::chrono::steady_clock;

// A duration of 0.04 s gives 40,000,000 ns; one that is absent, zero, negative or not finite gives
// 33,333,333 ns. The caller must not hold the world's mutex, which is taken here.
int64_t frame_duration_ns(const platform::Camera& camera) {
    std::lock_guard lock(detail::world().mutex);
    if (camera.active_min_frame_duration) {
        const double seconds = platform::time_seconds(*camera.active_min_frame_duration);
        if (seconds > 0 && std::isfinite(seconds)) return std::llround(seconds * 1e9);
    }
    return 1'000'000'000 / 30;
}

// A new buffer with the frame drawn, the renderer made first if need be; null
// when either cannot be made (memory is short): a delivery thread never ends
// on an exception.
// A brightness changed while capturing shows from the next frame on.
PixelBuffer* rendered_buffer(std::optional<PictureRenderer>& renderer, uint32_t pixel_format,
                             uint32_t width, uint32_t height, uint64_t frame,
                             int shift) noexcept {
    try {
        if (!renderer || renderer->shift() != shift) {
            // If emplace throws, the optional stays empty, so the next frame tries again instead
            // of drawing with the old shift.
            renderer.reset();
            renderer.emplace(pixel_format, width, height, shift);
        }
        PixelBuffer* image = PixelBuffer::create(pixel_format, width, height);
        renderer->draw(*image, frame);
        return image;
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

namespace {

// The queue of an output with a delegate attached, if it has one.
platform::QueueRef delegate_queue(platform::VideoOutput& output) {
    // Peer and queue are read under one lock, and the returned reference keeps the queue usable
    // after the lock is released.
    std::lock_guard lock(output.mutex);
    return output.peer ? output.queue : nullptr;
}

// The delegate is looked up when a sample is delivered, not when it is
// submitted: as on the platform, a delegate receives nothing once it is
// detached, even a sample that was already waiting on the queue.
std::shared_ptr<CaptureDelegate> delegate_at_delivery(
    const std::weak_ptr<platform::VideoOutput>& weak_output) {
    platform::DelegatePeerRef peer;
    if (auto output = weak_output.lock()) {
        std::lock_guard lock(output->mutex);
        peer = output->peer;
    }
    return peer ? peer->delegate.lock() : nullptr;
}

}  // namespace

bool submit_drop(platform::VideoOutput& output) {
    platform::QueueRef queue = delegate_queue(output);
    if (!queue) return false;
    // The task holds the output weakly, so a waiting report does not prolong the output's life.
    queue->queue.submit([weak_output = std::weak_ptr(output.shared_from_this())] {
        if (auto delegate = delegate_at_delivery(weak_output)) delegate->capture_dropped();
    });
    return true;
}

// Takes over the caller's reference to image, which may be null, and gives it up on each path:
// here without a queue, in the task after the delegate returns, or below when the queue is busy.
// True means queued, not delivered.
bool submit_sample(platform::VideoOutput& output, const platform::CameraRef& camera, PixelBuffer* image,
                   platform::Time presentation_time, bool only_if_idle) {
    platform::QueueRef queue = delegate_queue(output);
    if (!queue) {
        if (image) image->release();
        return false;
    }
    auto task = [weak_output = std::weak_ptr(output.shared_from_this()), image,
                 presentation_time, camera] {
        platform::SampleBuffer sample{image, presentation_time};
        if (auto delegate = delegate_at_delivery(weak_output)) {
            delegate->capture_output(sample);
            // Counted after the delegate returns, and not at all when it was detached in the
            // meantime.
            camera->frames_delivered.fetch_add(1);
        }
        if (image) image->release();
    };
    if (!only_if_idle) {
        queue->queue.submit(std::move(task));
        return true;
    }
    // A refused task never runs, so its release of the image never happens and has to be done
    // here.
    if (queue->queue.submit_if_idle(std::move(task))) return true;
    if (image) image->release();
    camera->frames_dropped_late.fetch_add(1);
    return false;
}

Pump::Pump(platform::CameraRef camera, platform::VideoOutputRef output)
    : camera_(std::move(camera)), output_(std::move(output)) {
    // Started in the constructor's body, when the members that run() uses are already set.
    thread_ = std::thread([this] { run(); });
}

Pump::~Pump() {
    {
        // Set under the mutex so that the thread cannot miss the wake-up between testing the flag
        // and going to sleep. The join then waits for a frame in progress, which may need the
        // world's mutex: the destroying thread must not hold it.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Pump::run() {
    uint32_t pixel_format, width, height;
    bool only_if_idle;
    {
        // Read once: a later change to the output's size or format does not reach a pump that is
        // already running.
        std::lock_guard lock(output_->mutex);
        pixel_format = output_->pixel_format;
        width = output_->width;
        height = output_->height;
        only_if_idle = output_->discards_late_frames;
    }
    std::optional<PictureRenderer> renderer;
    const int64_t duration = frame_duration_ns(*camera_);
    const Clock::time_point start = Clock::now();
    const int64_t start_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();

    std::unique_lock lock(mutex_);
    for (uint64_t frame = 0;; ++frame) {
        // Counted from the start, not from the previous frame, so that small delays do not add up.
        const auto due = start + std::chrono::nanoseconds(duration * int64_t(frame));
        if (wake_.wait_until(lock, due, [this] { return stopping_; })) return;
        const auto behind = Clock::now() - due;
        if (behind > std::chrono::nanoseconds(duration)) {  // skip what the clock left behind
            // With 40 ms frames, if frame 5 (due at 200 ms) is reached at 300 ms, it is 100 ms
            // behind: 2 is added, the loop adds 1, and frame 8 at 320 ms is next. Neither counter
            // records the skipped frames.
            frame += uint64_t(behind / std::chrono::nanoseconds(duration));
            continue;
        }
        // Frame numbers keep advancing while nothing is sent, so the picture and its times resume
        // in step with the clock.
        if (!detail::world().pump_enabled.load() || !camera_->connected.load()) continue;
        {
            std::lock_guard world_lock(detail::world().mutex);
            if (detail::world().access != platform::CameraAccess::Authorized) continue;
        }
        // Drawing and submitting run unlocked so that the destructor can set the flag meanwhile;
        // it is seen at the next wait.
        lock.unlock();
        if (PixelBuffer* image = rendered_buffer(renderer, pixel_format, width, height, frame,
                                              brightness_shift(camera_->brightness.load()))) {
            // The stamp is the due time, not the time of drawing, so stamps lie whole multiples of
            // the duration apart.
            const platform::Time pts{start_ns + duration * int64_t(frame), 1'000'000'000,
                                     platform::kTimeValid, 0};
            submit_sample(*output_, camera_, image, pts, only_if_idle);
        } else {
            camera_->frames_dropped_late.fetch_add(1);
        }
        lock.lock();
    }
}

}  // namespace uvc::sim
