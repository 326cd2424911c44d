// The V4L2 backend's rules that need no driver: the pixel-format table, the
// listed rates and chosen intervals, the sizes listed for a stepwise range,
// the device events that wake a disconnected capture, and frames over lent
// buffers.
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/frame_slot.h"
#include "v4l2/buffer_frame.h"
#include "v4l2/buffer_pool.h"
#include "v4l2/mode_rules.h"
#include "v4l2/pixel_formats.h"
#include "v4l2/uevents.h"

namespace uvc::v4l2 {
namespace {

struct FourccCase {
    uint32_t fourcc;
    std::optional<Format> format;
};

class PixelFormatTable : public ::testing::TestWithParam<FourccCase> {};

TEST_P(PixelFormatTable, MapsExactlyTheFormatsHandedOverAsTheyAre) {
    EXPECT_EQ(format_for_fourcc(GetParam().fourcc), GetParam().format)
        << fourcc_text(GetParam().fourcc);
}

INSTANTIATE_TEST_SUITE_P(
    Fourccs, PixelFormatTable,
    ::testing::Values(FourccCase{V4L2_PIX_FMT_YUYV, Format::YUY2},
                      FourccCase{V4L2_PIX_FMT_NV12, Format::NV12},
                      FourccCase{V4L2_PIX_FMT_ABGR32, Format::RGBA},
                      FourccCase{V4L2_PIX_FMT_XBGR32, Format::RGBA},
                      FourccCase{V4L2_PIX_FMT_BGR32, Format::RGBA},
                      FourccCase{V4L2_PIX_FMT_MJPEG, Format::MJPEG},
                      // Other byte orders would need reordering: left out.
                      FourccCase{V4L2_PIX_FMT_UYVY, std::nullopt},
                      FourccCase{V4L2_PIX_FMT_NV21, std::nullopt},
                      FourccCase{V4L2_PIX_FMT_RGB24, std::nullopt},
                      FourccCase{V4L2_PIX_FMT_BGR24, std::nullopt},
                      FourccCase{V4L2_PIX_FMT_ARGB32, std::nullopt},
                      FourccCase{V4L2_PIX_FMT_RGBA32, std::nullopt}));

TEST(PixelFormats, PreferTheFormatWithAlphaAndNameFormatsForMessages) {
    EXPECT_LT(preference(V4L2_PIX_FMT_ABGR32), preference(V4L2_PIX_FMT_XBGR32));
    EXPECT_LT(preference(V4L2_PIX_FMT_XBGR32), preference(V4L2_PIX_FMT_BGR32));
    EXPECT_EQ(capture_format_name(Format::MJPEG), "MJPEG");
    EXPECT_EQ(capture_format_name(static_cast<Format>(9)), "");
    EXPECT_EQ(image_bytes(Format::NV12, 481, 640), 640u * 481 + 640u * 240);
    EXPECT_EQ(image_bytes(Format::MJPEG, 480, 640), 0u);
}

TEST(ListedRate, IsTheFastestRateToTheNearestWhole) {
    EXPECT_EQ(listed_rate({{1, 30}, {1, 30}}), 30u);
    EXPECT_EQ(listed_rate({{2, 25}, {2, 25}}), 13u);        // 12.5
    EXPECT_EQ(listed_rate({{1001, 30000}, {1001, 30000}}), 30u);  // 29.97
    EXPECT_EQ(listed_rate({{1, 60}, {1, 1}}), 60u);         // a range: its fastest
    EXPECT_EQ(listed_rate({{0, 1}, {0, 1}}), 0u);
}

TEST(IntervalRange, PutsTheShorterIntervalFirstAndDropsThoseWithoutARate) {
    auto ends = [](const std::optional<IntervalRange>& range) {
        return std::array<uint32_t, 4>{range->fastest.numerator, range->fastest.denominator,
                                       range->slowest.numerator, range->slowest.denominator};
    };
    EXPECT_EQ(ends(interval_range({1, 60}, {1, 5})), (std::array<uint32_t, 4>{1, 60, 1, 5}));
    EXPECT_EQ(ends(interval_range({1, 5}, {1, 60})), (std::array<uint32_t, 4>{1, 60, 1, 5}));
    EXPECT_EQ(ends(interval_range({1001, 30000}, {1001, 30000})),
              (std::array<uint32_t, 4>{1001, 30000, 1001, 30000}));
    EXPECT_FALSE(interval_range({0, 1}, {1, 30}));   // zero length
    EXPECT_FALSE(interval_range({1, 30}, {1, 0}));   // no denominator
    EXPECT_FALSE(interval_range({0, 0}, {0, 0}));
}

struct IntervalCase {
    std::vector<IntervalRange> offered;
    uint32_t fps;
    std::optional<std::pair<uint32_t, uint32_t>> chosen;
};

class ChooseInterval : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(ChooseInterval, PicksTheRateWithinHalfAFramePerSecond) {
    const std::optional<Fraction> chosen = choose_interval(GetParam().offered, GetParam().fps);
    ASSERT_EQ(chosen.has_value(), GetParam().chosen.has_value());
    if (chosen) {
        EXPECT_EQ(chosen->numerator, GetParam().chosen->first);
        EXPECT_EQ(chosen->denominator, GetParam().chosen->second);
    }
}

IntervalRange exactly(uint32_t numerator, uint32_t denominator) {
    return {{numerator, denominator}, {numerator, denominator}};
}

const std::vector<IntervalRange> kVividRates = {exactly(1, 1), exactly(1, 5), exactly(2, 25),
                                                exactly(1, 15), exactly(1, 30)};

INSTANTIATE_TEST_SUITE_P(
    Rates, ChooseInterval,
    ::testing::Values(
        IntervalCase{kVividRates, 30, std::pair{1u, 30u}},
        IntervalCase{kVividRates, 13, std::pair{2u, 25u}},  // 12.5 is within half a frame
        IntervalCase{kVividRates, 12, std::pair{2u, 25u}},
        IntervalCase{kVividRates, 7, std::nullopt},
        IntervalCase{kVividRates, 0, std::nullopt},
        IntervalCase{{exactly(1001, 30000)}, 30, std::pair{1001u, 30000u}},
        IntervalCase{{exactly(1001, 30000)}, 29, std::nullopt},
        // A range gives the requested rate itself, or its end within tolerance.
        IntervalCase{{{{1, 30}, {1, 1}}}, 15, std::pair{1u, 15u}},
        IntervalCase{{{{1, 30}, {1, 1}}}, 30, std::pair{1u, 30u}},
        IntervalCase{{{{1, 30}, {1, 2}}}, 1, std::nullopt},
        IntervalCase{{{{1, 30}, {1, 1}}}, 31, std::nullopt},
        // The closest wins over the first.
        IntervalCase{{{{1, 30}, {1, 1}}, exactly(1, 20)}, 20, std::pair{1u, 20u}}));

TEST(StepwiseSizes, ListTheBoundsAndTheCommonSizesOnTheGrid) {
    const SizeRange range{160, 1920, 16, 120, 1080, 8};
    EXPECT_TRUE(holds_size(range, {640, 480}));
    EXPECT_FALSE(holds_size(range, {648, 480}));   // off the width step
    EXPECT_FALSE(holds_size(range, {1920, 1088}));  // past the height bound
    const std::vector<Size> listed = listed_sizes(range);
    // 320x180 is off the height step, 1600x1200 too tall.
    const std::vector<Size> expected = {{160, 120}, {320, 240},  {352, 288},  {640, 360},
                                        {640, 480}, {800, 600},  {1024, 768}, {1280, 720},
                                        {1280, 960}, {1920, 1080}};
    EXPECT_EQ(listed, expected);
}

TEST(StepwiseSizes, AContinuousRangeOfOneSizeListsItOnce) {
    EXPECT_EQ(listed_sizes({640, 640, 1, 480, 480, 1}), (std::vector<Size>{{640, 480}}));
}

TEST(Uevents, OnlyANewVideoNodeWakesADisconnectedCapture) {
    using namespace std::string_literals;
    const std::string add = "add@/devices/platform/vivid.0/video4linux/video0\0ACTION=add\0"
                            "DEVPATH=/devices/platform/vivid.0/video4linux/video0\0"
                            "SUBSYSTEM=video4linux\0DEVNAME=video0\0"s;
    EXPECT_TRUE(announces_video_node(add));
    std::string removed = add;
    removed.replace(removed.find("ACTION=add"), 10, "ACTION=rem");
    EXPECT_FALSE(announces_video_node(removed));
    EXPECT_FALSE(announces_video_node("add@/devices/x\0ACTION=add\0SUBSYSTEM=usb\0"s));
    EXPECT_FALSE(announces_video_node("add@/x\0ACTION=add\0SUBSYSTEM=video4linux2\0"s));
    EXPECT_FALSE(announces_video_node(""));
}

// A pool over anonymous memory: no descriptor, so requeueing does nothing.
std::shared_ptr<BufferPool> memory_pool(const StreamLayout& layout, size_t buffers) {
    auto pool = std::make_shared<BufferPool>(UniqueFd(), "/dev/video-test");
    pool->set_layout(layout);
    const size_t length = layout.stride * layout.height * 2;
    for (size_t i = 0; i < buffers; ++i) {
        void* memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(memory, MAP_FAILED);
        std::memset(memory, static_cast<int>(i + 1), length);
        pool->add_buffer(Mapping(memory, length));
    }
    return pool;
}

TEST(BufferFrame, ViewsItsBufferInPlaceAndOutlivesThePoolsOtherHolders) {
    const StreamLayout layout{64, 33, Format::NV12, 80, 80 * 33 + 80 * 16};
    std::shared_ptr<BufferPool> pool = memory_pool(layout, 2);
    std::weak_ptr<BufferPool> watch = pool;
    auto lent = std::make_shared<LentBuffer>(pool, 1, layout.image_bytes, 1234567);
    uint8_t* buffer = lent->data();
    std::shared_ptr<Frame> frame = frame_over(std::move(lent));
    pool.reset();  // the device and its stream are gone

    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(frame->native_buffer(), nullptr);
    EXPECT_EQ(frame->timestamp(), 1234567u);
    const auto [y, uv] = frame->to_nv12();
    EXPECT_EQ(y.data, buffer);
    EXPECT_EQ(uv.data, buffer + 80 * 33);
    EXPECT_EQ(y.strides[0], 80);
    EXPECT_EQ(uv.shape[0], 16u);
    EXPECT_EQ(uv.data[uv.strides[0] * 15 + 63], 2);  // the last chroma byte, readable
    frame.reset();
    EXPECT_TRUE(watch.expired());  // the mappings went with the last frame
}

TEST(BufferFrame, PackedFormatsUseTheStreamStride) {
    const StreamLayout layout{10, 4, Format::RGBA, 48, 48 * 4};
    std::shared_ptr<Frame> frame =
        frame_over(std::make_shared<LentBuffer>(memory_pool(layout, 1), 0, 192, 0));
    const PlaneView view = frame->to_rgba();
    EXPECT_EQ(view.shape, (std::array<size_t, 3>{4, 10, 4}));
    EXPECT_EQ(view.strides[0], 48);
    EXPECT_EQ(view.data[47 + 48 * 3], 1);
}

// Motion-JPEG buffers are decoded when a consumer takes them, and only then:
// one replaced in the slot before anybody took it costs nothing.
TEST(TakenFrame, DecodesOnlyWhatIsTakenAndCountsWhatCannotBeDecoded) {
    std::ifstream file(std::string(UVC_JPEG_FIXTURES) + "/bars_64x48_422.jpg", std::ios::binary);
    const std::vector<uint8_t> jpeg(std::istreambuf_iterator<char>(file), {});
    ASSERT_FALSE(jpeg.empty());
    const StreamLayout layout{64, 48, Format::MJPEG, 128, 0};
    std::shared_ptr<BufferPool> pool = memory_pool(layout, 3);  // buffers 1 and 2: no JPEG
    ASSERT_LE(jpeg.size(), pool->buffer(0).length());
    std::memcpy(pool->buffer(0).data(), jpeg.data(), jpeg.size());
    std::atomic<uint64_t> damaged{0};
    LatestSlot<LentBuffer> slot;

    slot.put(std::make_shared<LentBuffer>(pool, 1, 100, 1));  // replaced before anybody takes it
    slot.put(std::make_shared<LentBuffer>(pool, 2, 100, 2));
    EXPECT_EQ(taken_frame(slot.take(), damaged), nullptr);
    EXPECT_EQ(damaged.load(), 1u);

    slot.put(std::make_shared<LentBuffer>(pool, 0, jpeg.size(), 3));
    std::shared_ptr<Frame> frame = taken_frame(slot.take(), damaged);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->format(), Format::RGB);
    EXPECT_EQ(frame->timestamp(), 3u);
    EXPECT_EQ(frame->to_rgb().shape, (std::array<size_t, 3>{48, 64, 3}));
    EXPECT_EQ(damaged.load(), 1u);
}

}  // namespace
}  // namespace uvc::v4l2
