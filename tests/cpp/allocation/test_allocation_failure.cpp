// Allocation failures on the delivery path. This binary replaces the global
// operator new, so it is kept apart from the other suites.
#include "../sim_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>

#include "macos/capture_delegate.h"
#include "simulated/frame_factory.h"
#include "simulated/objects.h"

namespace {
// Every allocation of the thread that sets it fails.
thread_local bool fail_allocations = false;
// Allocations of at least this many bytes fail on every thread.
std::atomic<std::size_t> failing_size{SIZE_MAX};
}  // namespace

void* operator new(std::size_t size) {
    if (fail_allocations || size >= failing_size.load()) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace uvc::test {
namespace {

using AllocationFailure = SimTest;

TEST_F(AllocationFailure, InDeliveryLeavesTheSlotAndUndoesTheClaims) {
    auto made = sim::make_frame({pixel_format::k32BGRA, 8, 8});
    ASSERT_TRUE(made.frame);

    auto slot = std::make_shared<FrameSlot>();
    slot->put(made.frame);
    auto delegate = CaptureDelegate::create(slot, std::make_shared<ConnectionCallbacks>());

    sim::PixelBuffer* image = sim::PixelBuffer::create(pixel_format::k32BGRA, 8, 8);
    platform::SampleBuffer sample{image, {1, 1, platform::kTimeValid, 0}};
    fail_allocations = true;
    delegate->capture_output(sample);
    fail_allocations = false;

    EXPECT_EQ(slot->take(), made.frame);
    EXPECT_EQ(image->lock_count(), 0);
    EXPECT_EQ(image->retain_count(), 1);
    image->release();
}

TEST_F(AllocationFailure, OnTheFrameSourceDropsFramesUntilMemoryReturns) {
    sim::reset_world(false);
    sim::add_camera(camera("big", {{1024, 1024, pixel_format::k32BGRA, {sim::rate_range(1, 200)}}}));
    auto device = open_device_impl(0);
    failing_size = 1 << 20;  // every picture and pixel buffer of this camera
    device->start(1024, 1024, 200, Format::RGBA, std::nullopt);
    // A bound for a loaded machine (under ThreadSanitizer too), not a timing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (state("big").frames_dropped_late < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(state("big").frames_dropped_late, 3u);
    EXPECT_EQ(device->get_frame(), nullptr);
    failing_size = SIZE_MAX;
    auto frame = wait_for_frame(*device);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->to_rgba().shape[0], 1024u);
    frame.reset();
    device->stop();
}

}  // namespace
}  // namespace uvc::test
