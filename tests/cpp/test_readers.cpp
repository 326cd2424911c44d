// Readers of a device beside its own slot, over a fake backend whose capture
// is whatever the test puts into the slot. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/capturing_device.h"

namespace uvc {
namespace {

using namespace std::chrono_literals;

// A raw capture that becomes a frame only when taken; zero width is damaged.
struct RawCapture {
    // The tests use the width as a frame's identity: deliver(3) comes back as a frame of width 3.
    uint32_t width;
};

// The capture hooks are empty, so items reach the inherited slot through deliver alone, and the
// order of events is the order of the test's calls. A taken item passes through frame_from.
class FakeDevice final : public CapturingDevice<RawCapture> {
public:
    FakeDevice() : CapturingDevice(DeviceInfo{"Fake", "fake:0", 0}) {}
    // close() is called here, while this class's overrides still exist; in the base destructor
    // virtual calls would no longer reach them.
    ~FakeDevice() override { close(); }

    std::vector<FormatInfo> get_supported_formats() override { return {}; }
    std::vector<Control> controls() override { return {}; }
    int64_t get_control(const std::string&) override { return 0; }
    void set_control(const std::string&, int64_t) override {}

    void deliver(uint32_t width) { slot_->put(std::make_shared<RawCapture>(RawCapture{width})); }
    void unplug() { slot_->mark_absent(); }

    // Counts the calls of frame_from, damaged items included. Atomic because a test's async waiter
    // may be the thread that takes a frame.
    std::atomic<int> made{0};

private:
    void begin_capture(uint32_t, uint32_t, uint32_t, Format, std::optional<Format>) override {}
    void end_capture() noexcept override {}
    void leave_behind_in_child() noexcept override {}
    std::shared_ptr<Frame> frame_from(std::shared_ptr<RawCapture> raw) override {
        ++made;
        if (raw->width == 0) return nullptr;
        return std::make_shared<Frame>(raw->width, 1, Format::YUY2);
    }
};

void start(Device& device) { device.start(8, 1, 30, Format::YUY2, std::nullopt); }

// Takes frames until the source answers null, which get_frame does at once when nothing is
// waiting, so the result is what was held at the time of the call.
std::vector<uint32_t> widths(FrameSource& source) {
    std::vector<uint32_t> seen;
    while (std::shared_ptr<Frame> frame = source.get_frame()) seen.push_back(frame->width());
    return seen;
}

// A timeout of 0 asks without waiting, and poll consumes nothing, so a repeated check does not
// change what it finds.
bool readable(int fd) {
    pollfd watched{fd, POLLIN, 0};
    return poll(&watched, 1, 0) == 1;
}

// How many writes the descriptor held, read past the signal.
uint64_t read_count(int fd) {
    uint64_t values[8] = {};
    const ssize_t got = read(fd, values, sizeof values);
    if (got <= 0) return 0;
#if defined(__linux__)
    return values[0];  // an eventfd's counter
#else
    // A write is taken as 8 bytes, so 16 bytes read mean 2 writes; the buffer has room for 8.
    return static_cast<uint64_t>(got) / sizeof values[0];
#endif
}

TEST(Readers, EachReaderGetsEveryFrameInOrderBesideTheDevicesSlot) {
    FakeDevice device;
    // Made before start, so this reader also gets the first frame.
    std::shared_ptr<Reader> early = device.reader(4);
    start(device);
    device.deliver(1);
    std::shared_ptr<Reader> late = device.reader(4);  // from its making on
    device.deliver(2);
    device.deliver(3);
    EXPECT_EQ(widths(*early), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(widths(*late), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(widths(device), (std::vector<uint32_t>{3}));  // the slot keeps the newest
    EXPECT_EQ(early->stats().delivered, 3u);
    EXPECT_EQ(early->stats().replaced, 0u);
    EXPECT_THROW(device.reader(0), std::invalid_argument);
}

// The first reader to take the item makes the frame and the second gets that same object, so made
// stays 1; a separate conversion for each reader would show as 2.
TEST(Readers, AFrameIsMadeOnceAndSharedByEveryReaderThatTakesIt) {
    FakeDevice device;
    start(device);
    std::shared_ptr<Reader> first = device.reader(1);
    std::shared_ptr<Reader> second = device.reader(1);
    device.deliver(5);
    std::shared_ptr<Frame> a = first->get_frame();
    std::shared_ptr<Frame> b = second->get_frame();
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(device.made, 1);
    device.get_frame();  // the device's slot makes its own
    EXPECT_EQ(device.made, 2);
}

TEST(Readers, AFullReaderDropsItsOldestFrameCountedAndOnlyItsOwn) {
    FakeDevice device;
    start(device);
    std::shared_ptr<Reader> slow = device.reader(2);
    std::shared_ptr<Reader> fast = device.reader(1);
    std::vector<uint32_t> fast_seen;
    // slow holds two items: 3 pushes out 1, 4 pushes out 2 and 5 pushes out 3, which leaves 4 and
    // 5 with three replaced. delivered still counts the replaced ones, hence 5.
    for (uint32_t width = 1; width <= 5; ++width) {
        device.deliver(width);
        fast_seen.push_back(fast->get_frame()->width());
    }
    EXPECT_EQ(fast_seen, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(widths(*slow), (std::vector<uint32_t>{4, 5}));
    EXPECT_EQ(slow->stats().delivered, 5u);
    EXPECT_EQ(slow->stats().replaced, 3u);
    EXPECT_EQ(fast->stats().replaced, 0u);
}

TEST(Readers, ADamagedItemIsPassedOver) {
    FakeDevice device;
    start(device);
    std::shared_ptr<Reader> reader = device.reader(3);
    // Width 0 turns into a null frame. get_frame has to go on to the next item, since a null
    // answer would end widths with nothing seen.
    device.deliver(0);
    device.deliver(2);
    EXPECT_EQ(widths(*reader), (std::vector<uint32_t>{2}));
}

TEST(Readers, StopWakesWaitersAndDropsFramesAndReadersGoOnAfterStart) {
    FakeDevice device;
    start(device);
    std::shared_ptr<Reader> reader = device.reader(2);
    auto waiter = std::async(std::launch::async, [&] { return reader->wait_frame(30s, {}); });
    // A timeout here shows that the waiter has not returned on its own, so the stop below has a
    // wait to end.
    EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
    device.stop();
    ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(waiter.get());
    EXPECT_FALSE(reader->is_running());
    EXPECT_FALSE(reader->wait_frame(30s, {}));  // stopped: answers at once

    start(device);
    device.deliver(3);
    device.stop();
    EXPECT_FALSE(reader->get_frame());  // dropped with the capture
    start(device);
    EXPECT_TRUE(reader->is_running());
    device.deliver(4);
    EXPECT_EQ(reader->wait_frame(0s, {})->width(), 4u);
}

TEST(Readers, AnUnplugEndsAWaitButALaterWaitGetsTheNextFrame) {
    FakeDevice device;
    start(device);
    std::shared_ptr<Reader> reader = device.reader(1);
    auto waiter = std::async(std::launch::async, [&] { return reader->wait_frame(30s, {}); });
    EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
    // The loss ends the wait in progress but leaves is_running true. It does not affect later
    // waits: next starts after it and stays blocked until frame 6.
    device.unplug();
    ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(waiter.get());
    EXPECT_TRUE(reader->is_running());
    auto next = std::async(std::launch::async, [&] { return reader->wait_frame(30s, {}); });
    EXPECT_EQ(next.wait_for(20ms), std::future_status::timeout);
    device.deliver(6);
    EXPECT_EQ(next.get()->width(), 6u);
}

TEST(Readers, ClosingDropsItsFramesWakesItsWaitersAndLaterCallsThrow) {
    FakeDevice device;
    start(device);
    std::shared_ptr<Reader> reader = device.reader(2);
    device.deliver(1);
    std::shared_ptr<Reader> other = device.reader(1);
    auto waiter = std::async(std::launch::async, [&] { return other->wait_frame(30s, {}); });
    EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
    other->close();
    EXPECT_FALSE(waiter.get());
    // Closing twice is allowed. Afterwards taking throws instead of answering null, and a later
    // delivery is not counted, so delivered stays at 1.
    reader->close();
    reader->close();
    EXPECT_TRUE(reader->closed());
    EXPECT_THROW(reader->get_frame(), std::runtime_error);
    EXPECT_THROW(reader->wait_frame(0s, {}), std::runtime_error);
    device.deliver(2);
    EXPECT_EQ(reader->stats().delivered, 1u);
    EXPECT_EQ(device.made, 0);  // what it held was never made into a frame
}

TEST(Readers, AReaderOutlivesItsDevice) {
    std::shared_ptr<Reader> reader;
    std::shared_ptr<Frame> taken;
    {
        FakeDevice device;
        start(device);
        reader = device.reader(2);
        device.deliver(1);
        device.deliver(2);
        // Frame 1 is taken and frame 2 stays in the reader when the device is destroyed; the first
        // survives through its own pointer, the second is dropped.
        taken = reader->get_frame();
    }
    EXPECT_EQ(taken->width(), 1u);
    EXPECT_FALSE(reader->is_running());
    EXPECT_FALSE(reader->get_frame());
    // Without a time limit this call would hang if the device's end did not leave the reader
    // stopped.
    EXPECT_FALSE(reader->wait_frame(std::nullopt, {}));
}

TEST(Readers, TheReadinessDescriptorIsWrittenOnlyWhileWatchedAndOnStop) {
    FakeDevice device;
    start(device);
    std::shared_ptr<Reader> reader = device.reader(1);
    for (FrameSource* source : {static_cast<FrameSource*>(reader.get()),
                                static_cast<FrameSource*>(&device)}) {
        ReadinessSignal& signal = source->readiness();
        const int fd = signal.fd();
        device.deliver(1);
        EXPECT_FALSE(readable(fd));
        signal.watch();
        // Watches are counted: after the first unwatch below, frame 6 still makes the descriptor
        // readable, and after the second, frame 7 does not.
        signal.watch();  // a second loop
        device.deliver(2);
        EXPECT_TRUE(readable(fd));
        device.deliver(3);  // written once until read
        EXPECT_EQ(read_count(fd), 1u);
        EXPECT_FALSE(readable(fd));
        device.deliver(4);
        signal.drain();
        EXPECT_FALSE(readable(fd));
        device.deliver(5);  // every frame while watched
        EXPECT_TRUE(readable(fd));
        signal.drain();
        signal.unwatch();
        device.deliver(6);
        EXPECT_TRUE(readable(fd));
        signal.drain();
        signal.unwatch();
        device.deliver(7);
        EXPECT_FALSE(readable(fd));
    }
    // Both sources are unwatched by now, yet stop must still write.
    device.stop();
    EXPECT_TRUE(readable(reader->readiness().fd()));
    EXPECT_TRUE(readable(device.readiness().fd()));
}

}  // namespace
}  // namespace uvc
