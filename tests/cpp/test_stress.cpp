// Deliveries, consumers, start, stop, notifications and destruction racing on
// one device. Meant for ThreadSanitizer; bounded to about a second.
#include "sim_fixture.h"

#include <atomic>
#include <thread>
#include <vector>

namespace uvc::test {
namespace {

using Stress = SimTest;

TEST_F(Stress, EverythingAtOnce) {
    sim::reset_world(false);
    sim::add_camera(camera("fast", {{64, 48, pixel_format::k420BiPlanarFullRange,
                                     {sim::rate_range(1, 1000)}}}));
    std::atomic<int> calls{0};
    std::atomic<size_t> frames{0};

    for (int round = 0; round < 3; ++round) {
        auto device = open_device_impl(0);
        device->set_on_connected([&] { ++calls; });
        device->set_on_disconnected([&] { ++calls; });
        device->start(64, 48, 1000, Format::NV12, std::nullopt);
        std::atomic<bool> done{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([&] {
                while (!done)
                    if (auto frame = device->get_frame()) frames += frame->to_nv12().first.shape[0] > 0;
            });
        threads.emplace_back([&] {
            while (!done) {
                device->stop();
                device->start(64, 48, 1000, Format::NV12, std::nullopt);
                std::this_thread::yield();
            }
        });
        std::atomic<bool> notifying{true};
        std::thread notifier([&] {
            while (notifying) {
                sim::post_notification("fast", platform::Notification::WasConnected);
                sim::post_notification("fast", platform::Notification::WasDisconnected);
            }
        });
        threads.emplace_back([&] {
            while (!done) (void)device->is_running();
        });
        // A loaded machine can starve deliveries behind the restarts for a
        // while: a round goes on until a frame got through, within limits.
        const auto round_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        const auto give_up = round_end + std::chrono::seconds(10);
        for (auto now = std::chrono::steady_clock::now();
             now < round_end || (frames.load() == 0 && now < give_up);
             now = std::chrono::steady_clock::now())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The device is destroyed while notifications are still being posted.
        done = true;
        for (auto& t : threads) t.join();
        device.reset();
        notifying = false;
        notifier.join();
    }
    EXPECT_GT(frames.load(), 0u);
    EXPECT_EQ(state("fast").observers, 0u);
    EXPECT_EQ(state("fast").lock_balance, 0);
    EXPECT_EQ(state("fast").running_sessions, 0u);
}

}  // namespace
}  // namespace uvc::test
