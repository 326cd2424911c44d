#include "sim_fixture.h"

#include <cmath>
#include <limits>

namespace uvc::test {
namespace {

class Delivery : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        sim::set_pump_enabled(false);
        device = open_device_impl(0);
        device->start(640, 480, 30, Format::NV12, std::nullopt);
    }
    void TearDown() override {
        device.reset();
        SimTest::TearDown();
    }

    bool deliver(std::optional<uint32_t> pixel_format, double seconds = 1.0) {
        sim::SampleSetup sample;
        sample.pixel_format = pixel_format;
        sample.presentation_seconds = seconds;
        return sim::deliver_sample(kDefaultCamera, sample);
    }

    std::shared_ptr<Device> device;
};

TEST_F(Delivery, WrapsEachPixelFormatWithoutCopying) {
    struct Case {
        uint32_t pixel_format;
        Format format;
    };
    const std::vector<Case> cases = {
        {pixel_format::k420BiPlanarVideoRange, Format::NV12},
        {pixel_format::k420BiPlanarFullRange, Format::NV12},
        {pixel_format::k422YpCbCr8, Format::YUY2},
        {pixel_format::k422YpCbCr8_yuvs, Format::YUY2},
        {pixel_format::k32BGRA, Format::RGBA},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(deliver(c.pixel_format));
        auto frame = device->get_frame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->format(), c.format);
        EXPECT_EQ(frame->width(), 640u);
        EXPECT_EQ(frame->height(), 480u);
        const std::optional<NativeBuffer> native = frame->native_buffer();
        ASSERT_TRUE(native);
        auto& buffer = *static_cast<sim::PixelBuffer*>(native->handle);
        EXPECT_EQ(buffer.lock_count(), 1);
        EXPECT_EQ(buffer.retain_count(), 1);  // the sample's own reference is gone
        if (c.format == Format::NV12) {
            const auto [y, uv] = frame->to_nv12();
            EXPECT_EQ(y.data, buffer.producer_plane(0));
            EXPECT_EQ(uv.data, buffer.producer_plane(1));
            EXPECT_EQ(size_t(y.strides[0]), buffer.plane(0).bytes_per_row);
            EXPECT_EQ(size_t(uv.strides[0]), buffer.plane(1).bytes_per_row);
        } else {
            const PlaneView view = c.format == Format::YUY2 ? frame->to_yuy2() : frame->to_rgba();
            EXPECT_EQ(view.data, buffer.producer_plane(0));
            EXPECT_EQ(size_t(view.strides[0]), buffer.plane(0).bytes_per_row);
        }
    }
}

TEST_F(Delivery, DropsWhatItCannotWrap) {
    EXPECT_TRUE(deliver(std::nullopt));                 // no pixel buffer
    EXPECT_TRUE(deliver(fourcc("dmb1")));               // a pixel format outside the table
    EXPECT_TRUE(deliver(pixel_format::k24RGB));
    EXPECT_EQ(device->get_frame(), nullptr);
    EXPECT_EQ(sim::live_pixel_buffers(), 0u);
}

TEST_F(Delivery, DropsShowInTheCountsAndAsGapsInTheSequence) {
    ASSERT_TRUE(deliver(pixel_format::k420BiPlanarFullRange));
    EXPECT_EQ(device->get_frame()->sequence(), 0u);
    ASSERT_TRUE(sim::deliver_drop(kDefaultCamera));
    ASSERT_TRUE(sim::deliver_drop(kDefaultCamera));
    EXPECT_EQ(device->get_frame(), nullptr);  // a drop brings no frame
    ASSERT_TRUE(deliver(pixel_format::k420BiPlanarFullRange));
    EXPECT_EQ(device->get_frame()->sequence(), 3u);
    const CaptureStats stats = device->stats();
    EXPECT_EQ(stats.delivered, 2u);
    EXPECT_EQ(stats.dropped, 2u);
}

TEST_F(Delivery, ABufferThatCannotBeLockedIsDroppedAndCounted) {
    sim::fail_pixel_buffer_locks(1);
    ASSERT_TRUE(deliver(pixel_format::k420BiPlanarFullRange));
    EXPECT_EQ(device->get_frame(), nullptr);
    ASSERT_TRUE(deliver(pixel_format::k420BiPlanarFullRange));
    EXPECT_EQ(device->get_frame()->sequence(), 1u);
    EXPECT_EQ(device->stats().dropped, 1u);
    // The fixture's checks: nothing unlocked that was not locked, nothing left alive.
}

TEST_F(Delivery, KeepsOnlyTheNewestFrame) {
    ASSERT_TRUE(deliver(pixel_format::k420BiPlanarFullRange, 1.0));
    EXPECT_EQ(sim::live_pixel_buffers(), 1u);
    ASSERT_TRUE(deliver(pixel_format::k420BiPlanarFullRange, 2.0));
    EXPECT_EQ(sim::live_pixel_buffers(), 1u);  // the first was unlocked and released
    auto frame = device->get_frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->timestamp(), 2'000'000u);
    EXPECT_EQ(device->get_frame(), nullptr);
}

TEST_F(Delivery, TimestampsAreMicrosecondsAndNeverUndefined) {
    const double huge = 1e300;
    const std::vector<std::pair<double, uint64_t>> table = {
        {1.5, 1'500'000},
        {0.0000015, 1},
        {-3.0, 0},
        {std::nan(""), 0},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<uint64_t>::max()},
        {huge, std::numeric_limits<uint64_t>::max()},
    };
    for (const auto& [seconds, micros] : table) {
        ASSERT_TRUE(deliver(pixel_format::k32BGRA, seconds));
        auto frame = device->get_frame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->timestamp(), micros) << seconds;
    }
}

TEST_F(Delivery, StopEmptiesTheSlotAndFramesOutliveTheDevice) {
    ASSERT_TRUE(deliver(pixel_format::k32BGRA));
    ASSERT_TRUE(deliver(pixel_format::k32BGRA));
    auto kept = device->get_frame();
    ASSERT_TRUE(deliver(pixel_format::k32BGRA));
    device->stop();
    EXPECT_FALSE(device->is_running());
    EXPECT_EQ(device->get_frame(), nullptr);
    EXPECT_EQ(sim::live_pixel_buffers(), 1u);  // only the kept frame's buffer
    device->stop();                             // a second stop does nothing
    EXPECT_FALSE(deliver(pixel_format::k32BGRA));  // no session runs any more

    device->start(640, 480, 30, Format::RGBA, std::nullopt);
    ASSERT_TRUE(deliver(pixel_format::k32BGRA));
    device.reset();  // destroying a running device stops it first
    EXPECT_EQ(state().running_sessions, 0u);
    EXPECT_EQ(state().observers, 0u);
    EXPECT_EQ(kept->to_rgba().shape[1], 640u);
    EXPECT_EQ(kept->to_rgba().data[3], 255);  // still readable: alpha of the first pixel
}

TEST_F(Delivery, TheRunningCameraDeliversAtItsFrameRate) {
    sim::set_pump_enabled(true);
    auto first = wait_for_frame(*device);
    auto second = wait_for_frame(*device);
    ASSERT_TRUE(first && second);
    const double frames = double(second->timestamp() - first->timestamp()) / (1e6 / 30);
    EXPECT_GE(std::round(frames), 1.0);
    EXPECT_NEAR(frames, std::round(frames), 0.01);  // whole frame durations apart
}

}  // namespace
}  // namespace uvc::test
