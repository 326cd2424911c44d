// Allocation failures on the delivery path. This binary replaces the global
// operator new, so it is kept apart from the other suites.
#include "../sim_fixture.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "macos/capture_delegate.h"
#include "simulated/frame_factory.h"
#include "simulated/objects.h"

namespace {
// Every allocation of the thread that sets it fails.
thread_local bool fail_allocations = false;
}  // namespace

void* operator new(std::size_t size) {
    if (fail_allocations) throw std::bad_alloc();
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

    std::shared_ptr<Frame> slot = made.frame;
    std::mutex slot_mutex;
    auto delegate = CaptureDelegate::create();
    delegate->set_latest_frame(&slot);
    delegate->set_frame_mutex(&slot_mutex);

    sim::PixelBuffer* image = sim::PixelBuffer::create(pixel_format::k32BGRA, 8, 8);
    platform::SampleBuffer sample{image, {1, 1, platform::kTimeValid, 0}};
    fail_allocations = true;
    delegate->capture_output(sample);
    fail_allocations = false;

    EXPECT_EQ(slot, made.frame);
    EXPECT_EQ(image->lock_count(), 0);
    EXPECT_EQ(image->retain_count(), 1);
    image->release();
}

}  // namespace
}  // namespace uvc::test
