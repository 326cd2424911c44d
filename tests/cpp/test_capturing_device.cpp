// The lifecycle every backend's device shares, over a fake backend whose
// capture is whatever the test puts into the slot.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "model/capturing_device.h"

namespace uvc {
namespace {

using namespace std::chrono_literals;

// A raw capture that becomes a frame only when taken; zero width is damaged.
struct RawCapture {
    uint32_t width;
};

// What the backend was asked to do; outlives the device.
struct Calls {
    int begun = 0;
    int ended = 0;
    int left_behind = 0;
};

class FakeDevice final : public CapturingDevice<RawCapture> {
public:
    explicit FakeDevice(Calls& calls)
        : CapturingDevice(DeviceInfo{"Fake", "fake:0", 0}), calls_(calls) {}
    ~FakeDevice() override { close(); }

    std::vector<FormatInfo> get_supported_formats() override { return {}; }
    std::vector<Control> controls() override { return {}; }
    int64_t get_control(const std::string&) override { return 0; }
    void set_control(const std::string&, int64_t) override {}

    void deliver(uint32_t width) { slot_->put(std::make_shared<RawCapture>(RawCapture{width})); }
    // What a capture thread does when it cannot go on.
    void give_up() { running_->store(false); }

    bool fail_after_delivering = false;
    int damaged = 0;

private:
    void begin_capture(uint32_t width, uint32_t, uint32_t, Format,
                       std::optional<Format>) override {
        ++calls_.begun;
        deliver(width);
        if (fail_after_delivering) throw std::runtime_error("failed part-way");
    }
    void end_capture() noexcept override { ++calls_.ended; }
    void leave_behind_in_child() noexcept override { ++calls_.left_behind; }
    std::shared_ptr<Frame> frame_from(std::shared_ptr<RawCapture> raw) override {
        if (raw->width == 0) {
            ++damaged;
            return nullptr;
        }
        return std::make_shared<Frame>(raw->width, 1, Format::YUY2);
    }
    void add_taking_counts(CaptureStats& counts) noexcept override { counts.damaged = damaged; }

    Calls& calls_;
};

void start(Device& device, uint32_t width = 8) {
    device.start(width, 1, 30, Format::YUY2, std::nullopt);
}

TEST(CapturingDevice, StartAndStopEachRunTheBackendOnceAndStopEmptiesTheSlot) {
    Calls calls;
    FakeDevice device(calls);
    EXPECT_EQ(device.info().unique_id, "fake:0");
    EXPECT_FALSE(device.is_running());
    device.stop();  // stopped already: nothing to end
    EXPECT_EQ(calls.ended, 0);

    start(device);
    start(device, 16);  // running: changes nothing
    EXPECT_TRUE(device.is_running());
    EXPECT_EQ(calls.begun, 1);
    std::shared_ptr<Frame> frame = device.get_frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 8u);
    EXPECT_FALSE(device.get_frame());

    device.deliver(4);
    device.stop();
    device.stop();
    EXPECT_EQ(calls.ended, 1);
    EXPECT_FALSE(device.is_running());
    EXPECT_FALSE(device.get_frame());
    device.deliver(4);  // a late delivery into a stopped device is refused
    EXPECT_FALSE(device.get_frame());
    EXPECT_EQ(device.stats().delivered, 2u);  // counts stay after stop
}

TEST(CapturingDevice, AStartThatFailsPartWayLeavesNothingWaitingAndNothingToEnd) {
    Calls calls;
    FakeDevice device(calls);
    device.fail_after_delivering = true;
    EXPECT_THROW(start(device), std::runtime_error);
    EXPECT_FALSE(device.is_running());
    EXPECT_FALSE(device.get_frame());
    EXPECT_FALSE(device.wait_frame(std::nullopt, {}));  // stopped: answers at once
    device.stop();
    EXPECT_EQ(calls.ended, 0);

    device.fail_after_delivering = false;
    start(device);
    EXPECT_TRUE(device.get_frame());
}

TEST(CapturingDevice, ItemsThatMakeNoFrameAreDroppedAndCounted) {
    Calls calls;
    FakeDevice device(calls);
    start(device, 0);
    EXPECT_FALSE(device.get_frame());

    // A waiter passes over a damaged item and waits for the next one.
    device.deliver(0);
    std::thread producer([&] {
        std::this_thread::sleep_for(20ms);
        device.deliver(2);
    });
    std::shared_ptr<Frame> frame = device.wait_frame(5s, {});
    producer.join();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 2u);
    EXPECT_EQ(device.stats().damaged, 2u);
    EXPECT_EQ(device.stats().delivered, 3u);
}

// A capture thread that gave up clears the running flag; the capture it
// leaves is ended by the next stop or start, once.
TEST(CapturingDevice, ACaptureThatGaveUpIsEndedByTheNextStopOrStart) {
    Calls calls;
    FakeDevice device(calls);
    start(device);
    device.give_up();
    EXPECT_FALSE(device.is_running());
    start(device);
    EXPECT_EQ(calls.ended, 1);
    EXPECT_EQ(calls.begun, 2);
    EXPECT_TRUE(device.is_running());

    device.give_up();
    device.stop();
    device.stop();
    EXPECT_EQ(calls.ended, 2);
}

TEST(CapturingDevice, DestructionEndsARunningCaptureOnce) {
    Calls calls;
    {
        FakeDevice running(calls);
        start(running);
    }
    EXPECT_EQ(calls.ended, 1);
    { FakeDevice stopped(calls); }
    EXPECT_EQ(calls.ended, 1);
    EXPECT_EQ(calls.left_behind, 0);
}

// In a forked child the device is inert: it neither starts nor ends the
// parent's capture, and its destruction leaves the backend's half behind.
TEST(CapturingDevice, AForkedChildLeavesTheParentsCaptureAlone) {
    Calls calls;
    auto device = std::make_unique<FakeDevice>(calls);
    start(*device);
    device->deliver(4);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        int failures = 0;
        if (device->is_running()) failures |= 1;
        if (device->get_frame()) failures |= 2;
        try {
            start(*device);
            failures |= 4;
        } catch (const std::runtime_error& e) {
            if (std::string(e.what()) != kOpenedBeforeForkMessage) failures |= 4;
        }
        device->stop();
        device.reset();
        if (calls.ended != 0 || calls.begun != 1) failures |= 8;
        if (calls.left_behind != 1) failures |= 16;
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failure bits";
    EXPECT_TRUE(device->is_running());
    EXPECT_TRUE(device->get_frame());  // the parent's waiting item is untouched
}

}  // namespace
}  // namespace uvc
