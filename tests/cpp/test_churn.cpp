// Start failures injected at every platform step while frames, extra sample
// buffers, connection notifications and consumers are in flight on the same
// device: each failed start undoes what it had done before the next delivery
// or notification can find it, the device starts again afterwards, and once
// stopped it hands out no frame. Bounded to well under a second natively;
// meant for both sanitizer builds.
#include "sim_fixture.h"

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace uvc::test {
namespace {

using Churn = SimTest;

struct Fault {
    std::string what;
    std::function<void()> arm;
};

std::vector<Fault> every_fault() {
    std::vector<Fault> faults = {
        {"lock fails", [] { sim::fail_lock("busy"); }},
        {"second lock fails", [] { sim::fail_lock("busy later", 1); }},
        {"input fails", [] { sim::fail_device_input("no access"); }},
    };
    for (sim::Op op : sim::all_ops())
        for (unsigned skip : {0u, 1u})
            faults.push_back({std::string(sim::op_name(op)) + " skip " + std::to_string(skip),
                              [op, skip] {
                                  sim::inject_exception(op, "NSGenericException", "injected",
                                                        skip);
                              }});
    return faults;
}

TEST_F(Churn, FailedStartsUnderLoadLeaveNothingBehind) {
    sim::reset_world(false);
    sim::add_camera(camera("fast", {{64, 48, pixel_format::k420BiPlanarFullRange,
                                     {sim::rate_range(1, 1000)}}}));
    std::atomic<size_t> callbacks{0};
    std::atomic<size_t> frames{0};
    auto device = open_device_impl(0);
    device->set_on_connected([&] { ++callbacks; });
    device->set_on_disconnected([&] { ++callbacks; });

    std::atomic<bool> done{false};
    std::vector<std::thread> load;
    for (int i = 0; i < 2; ++i)
        load.emplace_back([&] {
            while (!done)
                if (auto frame = device->get_frame()) frames += frame->to_nv12().first.data != nullptr;
        });
    load.emplace_back([&] {
        sim::SampleSetup sample;
        sample.pixel_format = pixel_format::k420BiPlanarFullRange;
        while (!done) {
            sim::deliver_sample("fast", sample);
            std::this_thread::yield();
        }
    });
    load.emplace_back([&] {
        while (!done) {
            sim::post_notification("fast", platform::Notification::WasConnected);
            sim::post_notification("fast", platform::Notification::WasDisconnected);
            std::this_thread::yield();
        }
    });

    size_t failures = 0;
    for (const Fault& fault : every_fault()) {
        SCOPED_TRACE(fault.what);
        fault.arm();
        try {
            device->start(64, 48, 1000, Format::NV12, std::nullopt);
        } catch (const std::runtime_error&) {
            ++failures;
            EXPECT_FALSE(device->is_running());
            const sim::CameraState s = state("fast");
            EXPECT_EQ(s.observers, 0u);
            EXPECT_EQ(s.lock_balance, 0);
            EXPECT_EQ(s.running_sessions, 0u);
            sim::clear_faults();
            device->start(64, 48, 1000, Format::NV12, std::nullopt);
        }
        sim::clear_faults();
        EXPECT_TRUE(device->is_running());
        EXPECT_EQ(state("fast").observers, 2u);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let frames arrive
        device->stop();
        EXPECT_EQ(device->get_frame(), nullptr);
        EXPECT_EQ(state("fast").observers, 0u);
        EXPECT_EQ(state("fast").lock_balance, 0);
    }

    done = true;
    for (auto& t : load) t.join();
    device.reset();
    EXPECT_GT(failures, 0u);
    EXPECT_GT(frames.load(), 0u);
    EXPECT_GT(callbacks.load(), 0u);
    EXPECT_EQ(state("fast").running_sessions, 0u);
    EXPECT_EQ(sim::live_sessions(), 0u);
}

}  // namespace
}  // namespace uvc::test
