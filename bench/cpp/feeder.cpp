// Frame feeder for the Python benchmarks: delivers sample buffers to a running
// simulated session as fast as its delivery queue takes them, instead of at
// the camera's frame rate. Its C interface is loaded with ctypes.
//
// Each sample goes through the simulated platform's own submission path, so
// the delegate runs on the session's delivery queue exactly as it does for
// the camera's pump, and the camera's delivered-frame count goes up.
//
// Presentation times are CLOCK_MONOTONIC, made strictly increasing in whole
// microseconds across every call, so each delivered frame carries a distinct
// timestamp.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "simulated/objects.h"
#include "simulated/pixel_buffer.h"
#include "simulated/pump.h"
#include "simulated/world_state.h"

namespace {

using uvc::sim::PixelBuffer;

struct Target {
    uvc::platform::CameraRef camera;
    uvc::platform::VideoOutputRef output;
    uvc::platform::QueueRef queue;
};

// The output and queue of the running session that captures from the camera.
bool find_target(const std::string& unique_id, Target& target) {
    auto& w = uvc::sim::detail::world();
    {
        std::lock_guard lock(w.mutex);
        target.camera = uvc::sim::detail::find_camera(w, unique_id);
        if (!target.camera) return false;
        target.output = uvc::sim::detail::running_output_of(w, target.camera);
    }
    if (!target.output) return false;
    std::lock_guard lock(target.output->mutex);
    target.queue = target.output->queue;
    return target.output->peer && target.queue;
}

std::atomic<int64_t> last_microseconds{0};

// Now on CLOCK_MONOTONIC, one microsecond past the previous stamp at least.
// The half microsecond keeps the delegate's truncation to whole microseconds
// clear of rounding.
uvc::platform::Time next_presentation_time() {
    const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    int64_t previous = last_microseconds.load(std::memory_order_relaxed);
    int64_t stamp;
    do {
        stamp = now > previous ? now : previous + 1;
    } while (!last_microseconds.compare_exchange_weak(previous, stamp,
                                                      std::memory_order_relaxed));
    return {stamp * 1000 + 500, 1'000'000'000, uvc::platform::kTimeValid, 0};
}

}  // namespace

extern "C" {

// Pixel buffers made once and delivered round robin, as a platform buffer pool
// recycles them; the pool holds one retain on each.
struct uvcb_pool {
    std::vector<PixelBuffer*> buffers;
    size_t next = 0;
};

uvcb_pool* uvcb_pool_create(uint32_t pixel_format, uint32_t width, uint32_t height,
                            uint32_t count) {
    auto* pool = new uvcb_pool;
    for (uint32_t i = 0; i < count; ++i)
        pool->buffers.push_back(PixelBuffer::create(pixel_format, width, height));
    return pool;
}

void uvcb_pool_destroy(uvcb_pool* pool) {
    if (!pool) return;
    for (PixelBuffer* buffer : pool->buffers) buffer->release();
    delete pool;
}

// Delivers up to `frames` samples (0: until *stop is non-zero) to the running
// session of the camera and returns how many it submitted, all of them
// delivered by the time it returns; -1 when no session of that camera runs
// with a delegate. Buffers come from `pool`, or are made fresh with the given
// format and size when it is null. Every `batch` samples it waits for the
// delivery queue, which bounds the samples in flight. Feeding ends early when
// the session's delegate goes, so stop the feed before stopping the device.
int64_t uvcb_feed(const char* unique_id, uvcb_pool* pool, uint32_t pixel_format,
                  uint32_t width, uint32_t height, uint64_t frames, uint32_t batch,
                  const int* stop) {
    Target target;
    if (!find_target(unique_id, target)) return -1;
    if (batch == 0) batch = 1;
    int64_t submitted = 0;
    for (uint64_t i = 0; frames == 0 || i < frames; ++i) {
        if (stop && __atomic_load_n(stop, __ATOMIC_RELAXED)) break;
        PixelBuffer* image;
        if (pool && !pool->buffers.empty()) {
            image = pool->buffers[pool->next++ % pool->buffers.size()];
            image->retain();  // the sample's own, released after delivery
        } else {
            image = PixelBuffer::create(pixel_format, width, height);
        }
        if (!uvc::sim::submit_sample(*target.output, target.camera, image,
                                     next_presentation_time(), false))
            break;
        ++submitted;
        if (submitted % batch == 0) target.queue->queue.drain();
    }
    target.queue->queue.drain();
    return submitted;
}

}  // extern "C"
