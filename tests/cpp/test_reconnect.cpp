#include "sim_fixture.h"

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace uvc::test {
namespace {

// A capture that loses its camera or its session and gets it back.
class Reconnect : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        sim::set_pump_enabled(false);
        device = open_device_impl(0);
        device->set_on_connected([this] { record("connected"); });
        device->set_on_disconnected([this] { record("disconnected"); });
        device->start(640, 480, 30, Format::NV12, std::nullopt);
    }
    void TearDown() override {
        device.reset();
        EXPECT_EQ(sim::live_sessions(), 0u);
        SimTest::TearDown();
    }

    void record(const char* event) {
        std::lock_guard lock(mutex);
        events.emplace_back(event);
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return events;
    }
    static bool deliver() {
        sim::SampleSetup sample;
        sample.pixel_format = pixel_format::k420BiPlanarFullRange;
        return sim::deliver_sample(kDefaultCamera, sample);
    }
    // A thread waiting for a frame returns empty once the loss is reported.
    // It is given a moment to be waiting by then; one that began only
    // afterwards waits for the camera's return, and its time runs out.
    std::thread waiter() {
        std::promise<void> waiting;
        std::future<void> started = waiting.get_future();
        std::thread thread([this, waiting = std::move(waiting)]() mutable {
            waiting.set_value();
            EXPECT_EQ(device->wait_frame(std::chrono::seconds(10), {}), nullptr);
        });
        started.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return thread;
    }

    std::shared_ptr<Device> device;
    std::mutex mutex;
    std::vector<std::string> events;
};

using Events = std::vector<std::string>;

TEST_F(Reconnect, ACameraPluggedInAgainCapturesAgainInTheSameMode) {
    ASSERT_TRUE(deliver());
    ASSERT_TRUE(device->get_frame());
    std::thread waiting = waiter();
    ASSERT_TRUE(sim::unplug_camera(kDefaultCamera));
    waiting.join();
    EXPECT_EQ(seen(), Events{"disconnected"});
    EXPECT_FALSE(deliver());  // the unplugged camera's object delivers nothing

    ASSERT_TRUE(sim::replug_camera(kDefaultCamera));  // a new object, the same unique id
    EXPECT_EQ(seen(), (Events{"disconnected", "connected"}));
    EXPECT_TRUE(device->is_running());
    ASSERT_TRUE(deliver());
    auto frame = device->get_frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->sequence(), 1u);  // numbering goes on
    EXPECT_EQ(frame->width(), 640u);
    const sim::CameraState s = state();  // of the new object
    EXPECT_EQ(s.active_format, 0u);
    EXPECT_EQ(s.running_sessions, 1u);
    EXPECT_EQ(s.lock_balance, 0);
    EXPECT_EQ(sim::live_sessions(), 1u);  // the session of the unplugged object is gone
    EXPECT_EQ(device->get_supported_formats().size(), 7u);

    device->stop();
    EXPECT_EQ(state().observers, 0u);
    EXPECT_EQ(state().running_sessions, 0u);
}

TEST_F(Reconnect, AnInterruptedSessionIsReportedAndResumes) {
    std::thread waiting = waiter();
    ASSERT_TRUE(sim::interrupt_session(kDefaultCamera));
    waiting.join();
    EXPECT_EQ(seen(), Events{"disconnected"});
    EXPECT_TRUE(device->is_running());
    EXPECT_FALSE(deliver());

    ASSERT_TRUE(sim::end_session_interruption(kDefaultCamera));
    EXPECT_EQ(seen(), (Events{"disconnected", "connected"}));
    ASSERT_TRUE(deliver());
    EXPECT_TRUE(device->get_frame());
}

TEST_F(Reconnect, ARuntimeErrorDuringCaptureIsReportedOnce) {
    std::thread waiting = waiter();
    ASSERT_TRUE(sim::post_session_runtime_error(kDefaultCamera, "Media services were reset"));
    waiting.join();
    EXPECT_EQ(seen(), Events{"disconnected"});
    EXPECT_TRUE(device->is_running());
    // The camera going away as well is the same loss.
    ASSERT_TRUE(sim::unplug_camera(kDefaultCamera));
    EXPECT_EQ(seen(), Events{"disconnected"});
    ASSERT_TRUE(sim::replug_camera(kDefaultCamera));
    EXPECT_EQ(seen(), (Events{"disconnected", "connected"}));
    ASSERT_TRUE(deliver());
    EXPECT_TRUE(device->get_frame());
}

}  // namespace
}  // namespace uvc::test
