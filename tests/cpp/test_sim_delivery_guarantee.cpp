// The simulated platform keeps the delivery guarantee the backend's stop
// relies on: once the delegate is detached from the output, no sample
// reaches it, not even one submitted before and still waiting on the queue.
#include "sim_fixture.h"

#include <future>

#include "macos/capture_delegate.h"
#include "simulated/objects.h"
#include "simulated/pump.h"

namespace uvc::test {
namespace {

using SimulatedDelivery = SimTest;

TEST_F(SimulatedDelivery, NoSampleReachesADelegateAfterItWasDetached) {
    platform::AutoreleasePool pool;
    auto slot = std::make_shared<FrameSlot>();
    auto delegate = CaptureDelegate::create(slot, std::make_shared<ConnectionCallbacks>());
    platform::VideoOutputRef output = platform::video_output_create();
    platform::QueueRef queue = platform::queue_create("test.delivery");
    platform::video_output_set_sample_buffer_delegate(*output, &delegate->peer(), queue.get());
    const platform::CameraRef camera = platform::discover_cameras({platform::DeviceType::BuiltInWideAngleCamera}).at(0);

    // The sample waits on the queue behind a task that holds it busy.
    std::promise<void> release;
    queue->queue.submit([held = release.get_future().share()] { held.wait(); });
    sim::PixelBuffer* image = sim::PixelBuffer::create(pixel_format::k32BGRA, 8, 8);
    ASSERT_TRUE(sim::submit_sample(*output, camera, image, {1, 1, platform::kTimeValid, 0}, false));

    platform::video_output_set_sample_buffer_delegate(*output, nullptr, nullptr);
    release.set_value();
    platform::queue_drain(*queue);
    EXPECT_EQ(slot->take(), nullptr);
    EXPECT_EQ(camera->frames_delivered.load(), 0u);
}

}  // namespace
}  // namespace uvc::test
