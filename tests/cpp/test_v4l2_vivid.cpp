// Churn against vivid, the kernel's virtual camera: open, start, take frames
// from two threads (one polling, one waiting), keep some (and the stream's
// buffers grow), stop or destroy running, unplug and plug back,
// with the frames read after their device is gone; and the capture thread's
// own failures. Meant for the sanitizer builds inside the test guest
// (tools/guest/run); skipped where vivid is not.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <thread>

#include "model/device.h"
#include "v4l2/entry_points.h"

namespace uvc {
namespace {

using namespace std::chrono_literals;

constexpr const char* kVividId = "platform:vivid-000:vivid";

bool vivid_present() {
    std::ifstream name("/sys/class/video4linux/video0/name");
    std::string line;
    return std::getline(name, line) && line == "vivid-000-vid-cap";
}

void write_sysfs(const char* path, const char* value) {
    std::ofstream file(path);
    file << value;
    file.flush();
    ASSERT_TRUE(file.good()) << path;
}

template <typename Predicate>
bool wait_until(Predicate predicate, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::shared_ptr<Device> open_vivid() {
    for (const DeviceInfo& info : v4l2::list_devices())
        if (info.unique_id == kVividId) return v4l2::open_device(info.index);
    return nullptr;
}

// Every byte the frame's views show, summed: a read of all its memory.
uint64_t read_all(const Frame& frame) {
    auto sum_view = [](const PlaneView& view) {
        uint64_t sum = 0;
        const size_t row_bytes = view.shape[1] * (view.ndim == 3 ? view.shape[2] : 1);
        for (size_t row = 0; row < view.shape[0]; ++row) {
            const uint8_t* begin = view.data + row * static_cast<size_t>(view.strides[0]);
            sum = std::accumulate(begin, begin + row_bytes, sum);
        }
        return sum;
    };
    switch (frame.format()) {
        case Format::NV12: {
            const auto [y, uv] = frame.to_nv12();
            return sum_view(y) + sum_view(uv);
        }
        case Format::YUY2: return sum_view(frame.to_yuy2());
        default: return sum_view(frame.to_rgba());
    }
}

TEST(VividChurn, CaptureStopUnplugAndHeldFramesLeaveNothingBehind) {
    if (!vivid_present()) GTEST_SKIP() << "needs vivid at /dev/video0 (tools/guest/run)";
    constexpr Format kFormats[] = {Format::YUY2, Format::NV12, Format::RGBA};
    std::deque<std::shared_ptr<Frame>> kept;  // at most two: the rest circulate
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::shared_ptr<Device> device;
        ASSERT_TRUE(wait_until([&] { return (device = open_vivid()) != nullptr; }));
        std::atomic<int> disconnects{0}, connects{0};
        device->set_on_disconnected([&] { ++disconnects; });
        device->set_on_connected([&] { ++connects; });
        device->start(320, 180, 60, kFormats[round % 3], std::nullopt);

        std::atomic<bool> taking{true};
        std::thread taker([&] {
            while (taking) {
                if (auto frame = device->get_frame()) read_all(*frame);
                std::this_thread::sleep_for(1ms);
            }
        });
        // A waiter takes buffers from the driver itself while it waits; the
        // frames that come while it pauses reach the slot and the pollers.
        std::thread waiter([&] {
            while (taking) {
                if (auto frame = device->wait_frame(20ms, {})) read_all(*frame);
                std::this_thread::sleep_for(5ms);
            }
        });
        std::shared_ptr<Frame> frame;
        ASSERT_TRUE(wait_until([&] { return (frame = device->get_frame()) != nullptr; }));
        kept.push_back(std::move(frame));
        if (kept.size() > 2) kept.pop_front();

        if (round % 4 == 3) {
            write_sysfs("/sys/bus/platform/drivers/vivid/unbind", "vivid.0");
            EXPECT_TRUE(wait_until([&] { return disconnects == 1; }));
            for (const auto& held : kept) read_all(*held);
            // Held mappings would keep the gone node's number taken, and vivid
            // would come back as another node.
            kept.clear();
            write_sysfs("/sys/bus/platform/drivers/vivid/bind", "vivid.0");
            EXPECT_TRUE(wait_until([&] { return connects == 1; }));
        }
        if (round % 4 == 1) device->stop();  // with the waiter inside
        taking = false;
        taker.join();
        waiter.join();
        if (round % 2) device->stop();  // otherwise destroyed while running
        device.reset();
        for (const auto& held : kept) read_all(*held);
    }
}

// Holds the process to two descriptors (0 and 1), so that poll() refuses
// the capture thread's three (EINVAL), with 0 and 1 set aside meanwhile: the
// sanitizers probe memory through a pipe of their own, and without one
// UndefinedBehaviorSanitizer takes every virtual call for a bad one.
class TwoDescriptors {
public:
    TwoDescriptors() : saved_{::dup(0), ::dup(1)} {
        ::getrlimit(RLIMIT_NOFILE, &limit_);
        ::close(0);
        ::close(1);
        rlimit tight = limit_;
        tight.rlim_cur = 2;
        ok_ = saved_[0] >= 0 && saved_[1] >= 0 && ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
    }
    ~TwoDescriptors() {
        ::setrlimit(RLIMIT_NOFILE, &limit_);
        for (int fd : {0, 1}) {
            ::dup2(saved_[fd], fd);
            ::close(saved_[fd]);
        }
    }
    bool ok() const { return ok_; }

private:
    const int saved_[2];
    rlimit limit_{};
    bool ok_ = false;
};

// Buffers the driver refuses back, handed back from another thread, start
// the stream afresh instead of draining it; a capture thread that can no
// longer wait reports the camera lost and the device stops running.
TEST(VividChurn, RefusedBuffersAndAFailedWaitAreNotSwallowed) {
    if (!vivid_present()) GTEST_SKIP() << "needs vivid at /dev/video0 (tools/guest/run)";
    std::shared_ptr<Device> device;
    ASSERT_TRUE(wait_until([&] { return (device = open_vivid()) != nullptr; }));
    std::atomic<int> disconnects{0};
    device->set_on_disconnected([&] { ++disconnects; });
    device->start(320, 180, 60, Format::YUY2, std::nullopt);
    std::shared_ptr<Frame> frame;
    int refused = 0;
    for (int tries = 0; tries < 200 && refused < 8; ++tries) {  // more than the stream has buffers
        // The frame after this one comes from the current stream, delivered
        // once a restart the last refusal caused is done: an error armed
        // during the restart would fail it, and the camera would count as lost.
        ASSERT_TRUE(wait_until([&] { return (frame = device->get_frame()) != nullptr; }));
        frame.reset();
        const uint64_t copied = device->stats().copied;
        ASSERT_TRUE(wait_until([&] { return (frame = device->get_frame()) != nullptr; }));
        // A copied frame's buffer went back as it was taken: an error armed
        // now would wait for a later QBUF, perhaps the next start's.
        if (device->stats().copied != copied) continue;
        // The next QBUF fails: this frame's, or one the capture thread makes
        // first. Either way none is armed once the frame is back.
        ASSERT_EQ(std::system("v4l2-ctl -d /dev/video0 -c inject_vidioc_qbuf_error=1"), 0);
        std::thread([held = std::move(frame)]() mutable { held.reset(); }).join();
        ++refused;
    }
    ASSERT_EQ(refused, 8);
    EXPECT_TRUE(wait_until([&] { return (frame = device->get_frame()) != nullptr; }));
    EXPECT_EQ(disconnects, 0);

    bool lost = false;
    {
        TwoDescriptors tight;
        ASSERT_TRUE(tight.ok());
        lost = wait_until([&] { return disconnects == 1; });
    }
    EXPECT_TRUE(lost);
    EXPECT_FALSE(device->is_running());
    device->start(320, 180, 60, Format::NV12, std::nullopt);
    EXPECT_TRUE(device->is_running());
    ASSERT_TRUE(wait_until([&] { return (frame = device->get_frame()) != nullptr; }));
    read_all(*frame);
    device.reset();
}

// Controls set from one thread while another takes frames, with the stream
// failing and starting afresh meanwhile: the capture thread reads the colour
// encoding again as it goes, and the frame numbers keep rising.
TEST(VividChurn, ColourChangesAndRestartsWhileFramesAreTaken) {
    if (!vivid_present()) GTEST_SKIP() << "needs vivid at /dev/video0 (tools/guest/run)";
    std::shared_ptr<Device> device;
    ASSERT_TRUE(wait_until([&] { return (device = open_vivid()) != nullptr; }));
    device->start(320, 180, 60, Format::YUY2, std::nullopt);
    std::atomic<bool> taking{true}, rising{true};
    std::atomic<ColorRange> newest_range{ColorRange::Video};
    std::thread taker([&] {
        std::optional<uint64_t> last;
        while (taking) {
            if (const auto frame = device->get_frame()) {
                if (last && frame->sequence() <= *last) rising = false;
                last = frame->sequence();
                newest_range = frame->color()->range;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int change = 0; change < 20; ++change) {
        device->set_control("quantization", change % 2 ? 1 : 2);  // full, limited
        if (change % 5 == 4)
            EXPECT_EQ(std::system("v4l2-ctl -d /dev/video0 -c inject_fatal_streaming_error=1"), 0);
        std::this_thread::sleep_for(20ms);
    }
    device->set_control("quantization", 1);
    EXPECT_TRUE(wait_until([&] { return newest_range == ColorRange::Full; }));
    device->set_control("quantization", 2);
    EXPECT_TRUE(wait_until([&] { return newest_range == ColorRange::Video; }));
    taking = false;
    taker.join();
    device->set_control("quantization", 0);
    EXPECT_TRUE(rising);
    device.reset();
}

// Two takers that keep their last frames make the stream add buffers from
// their own threads, while the capture thread dequeues, lends and starts
// the stream afresh after fatal errors; every kept frame stays readable.
TEST(VividChurn, BuffersGrowWhileTakersKeepFramesAndTheStreamRestarts) {
    if (!vivid_present()) GTEST_SKIP() << "needs vivid at /dev/video0 (tools/guest/run)";
    std::shared_ptr<Device> device;
    ASSERT_TRUE(wait_until([&] { return (device = open_vivid()) != nullptr; }));
    device->start(320, 180, 60, Format::YUY2, std::nullopt);
    std::atomic<bool> taking{true};
    std::atomic<uint64_t> most_buffers{0};
    auto keeper = [&](bool waits) {
        std::deque<std::shared_ptr<Frame>> last;
        while (taking) {
            std::shared_ptr<Frame> frame = waits ? device->wait_frame(20ms, {}) : device->get_frame();
            if (!frame) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            read_all(*frame);
            last.push_back(std::move(frame));
            if (last.size() > 10) last.pop_front();
            const uint64_t buffers = device->stats().buffers;
            uint64_t seen = most_buffers.load();
            while (buffers > seen && !most_buffers.compare_exchange_weak(seen, buffers)) {
            }
        }
        for (const auto& held : last) read_all(*held);
    };
    std::thread waiter(keeper, true), poller(keeper, false);
    for (int pause = 0; pause < 4; ++pause) {
        std::this_thread::sleep_for(300ms);
        if (pause % 2)
            EXPECT_EQ(std::system("v4l2-ctl -d /dev/video0 -c inject_fatal_streaming_error=1"), 0);
    }
    taking = false;
    waiter.join();
    poller.join();
    EXPECT_GT(most_buffers.load(), 4u);
    EXPECT_LE(most_buffers.load(), 32u);
    EXPECT_TRUE(device->is_running());
    device.reset();
}

}  // namespace
}  // namespace uvc
