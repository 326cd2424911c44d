// The V4L2 backend's rules that need no driver: the pixel-format table, the
// listed rates and chosen intervals, the sizes listed for a stepwise range,
// which nodes are cameras, names the kernel cut short, and the device events
// that wake a disconnected capture and when it tries to resume, and when a
// silent stream is restarted.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "v4l2/capture_api.h"
#include "v4l2/discovery.h"
#include "v4l2/mode_rules.h"
#include "v4l2/pixel_formats.h"
#include "v4l2/resume_schedule.h"
#include "v4l2/silence_watch.h"
#include "v4l2/uevents.h"
#include "v4l2/utf8_text.h"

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
                      FourccCase{V4L2_PIX_FMT_GREY, Format::GRAY8},
                      FourccCase{V4L2_PIX_FMT_Y16, Format::GRAY16},
                      FourccCase{V4L2_PIX_FMT_UYVY, Format::UYVY},
                      FourccCase{V4L2_PIX_FMT_RGB24, Format::RGB},
                      FourccCase{V4L2_PIX_FMT_BGR24, Format::BGR},
                      // Other byte orders would need reordering: left out.
                      FourccCase{V4L2_PIX_FMT_Y16_BE, std::nullopt},
                      FourccCase{V4L2_PIX_FMT_NV21, std::nullopt},
                      FourccCase{V4L2_PIX_FMT_ARGB32, std::nullopt},
                      FourccCase{V4L2_PIX_FMT_RGBA32, std::nullopt}));

TEST(PixelFormats, PreferTheFormatWithAlphaAndNameFormatsForMessages) {
    EXPECT_LT(preference(V4L2_PIX_FMT_ABGR32), preference(V4L2_PIX_FMT_XBGR32));
    EXPECT_LT(preference(V4L2_PIX_FMT_XBGR32), preference(V4L2_PIX_FMT_BGR32));
    EXPECT_EQ(capture_format_name(Format::MJPEG), "MJPEG");
    EXPECT_EQ(capture_format_name(static_cast<Format>(9)), "");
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

struct CapabilityCase {
    uint32_t capabilities;
    uint32_t device_caps;
    bool camera;
};

class CameraNodes : public ::testing::TestWithParam<CapabilityCase> {};

TEST_P(CameraNodes, AreCaptureNodesThatStreamOnTheirOwn) {
    v4l2_capability capability{};
    capability.capabilities = GetParam().capabilities;
    capability.device_caps = GetParam().device_caps;
    EXPECT_EQ(is_camera_node(capability), GetParam().camera);
}

constexpr uint32_t kCapture = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
constexpr uint32_t kWithDeviceCaps = V4L2_CAP_DEVICE_CAPS | kCapture | V4L2_CAP_META_CAPTURE;
constexpr uint32_t kMultiPlanarCapture = V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING;

INSTANTIATE_TEST_SUITE_P(
    Capabilities, CameraNodes,
    ::testing::Values(
        CapabilityCase{kWithDeviceCaps, kCapture, true},
        CapabilityCase{kCapture, 0, true},  // an old driver without device_caps
        CapabilityCase{kWithDeviceCaps, kMultiPlanarCapture, true},  // an ISP's or HDMI bridge's
        CapabilityCase{kWithDeviceCaps, kMultiPlanarCapture | kMediaControllerIoCap, false},
        CapabilityCase{kWithDeviceCaps, V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING, false},
        CapabilityCase{kWithDeviceCaps, kCapture | kMediaControllerIoCap, false},  // a MIPI pipeline's end
        CapabilityCase{kWithDeviceCaps, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE, false},
        CapabilityCase{kWithDeviceCaps, kCapture | V4L2_CAP_VIDEO_OUTPUT, false},
        CapabilityCase{kWithDeviceCaps, V4L2_CAP_VIDEO_M2M | V4L2_CAP_STREAMING, false}));

TEST(CameraNodes, AreCapturedThroughTheMultiPlanarApiOnlyWhenTheyLackTheOther) {
    v4l2_capability capability{};
    capability.capabilities = kWithDeviceCaps | V4L2_CAP_VIDEO_CAPTURE_MPLANE;
    capability.device_caps = kMultiPlanarCapture;
    EXPECT_EQ(capture_type(capability), kMultiPlanar);
    capability.device_caps = kMultiPlanarCapture | kCapture;
    EXPECT_EQ(capture_type(capability), kSinglePlanar);
    capability.capabilities = kCapture;  // device_caps unset: capabilities hold
    EXPECT_EQ(capture_type(capability), kSinglePlanar);
}

struct TextCase {
    std::string bytes;
    std::string text;
};

class KernelText : public ::testing::TestWithParam<TextCase> {};

TEST_P(KernelText, BecomesValidUtf8WithoutTheCutCharacter) {
    EXPECT_EQ(valid_utf8(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, KernelText,
    ::testing::Values(
        TextCase{"HD Webcam C525", "HD Webcam C525"},
        TextCase{"Cam\xC3\xA9ra \xE2\x82\xAC \xF0\x9F\x93\xB7", "Cam\xC3\xA9ra \xE2\x82\xAC \xF0\x9F\x93\xB7"},
        TextCase{"Cam\xC3", "Cam"},                 // cut after the first byte of two
        TextCase{"Euro \xE2\x82", "Euro "},        // after two of three
        TextCase{"Photo \xF0\x9F\x93", "Photo "}, // after three of four
        TextCase{"a\xC3" "b", "a\xEF\xBF\xBD" "b"},  // a lone lead byte inside
        TextCase{"a\x80", "a\xEF\xBF\xBD"},        // a stray continuation byte
        TextCase{"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // an overlong '/'
        TextCase{"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        TextCase{"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        TextCase{"", ""}));

TEST(ResumeSchedule, RetriesWithGrowingPausesForAWhileAndAsLongAsTheCameraIsBusy) {
    using namespace std::chrono_literals;
    using Clock = ResumeSchedule::Clock;
    ResumeSchedule schedule;
    const Clock::time_point added = Clock::time_point() + 1h;
    EXPECT_EQ(schedule.wait_ms(added), -1);
    EXPECT_FALSE(schedule.due(added));

    schedule.camera_added(added);
    EXPECT_TRUE(schedule.due(added));
    EXPECT_EQ(schedule.wait_ms(added), 0);
    std::vector<int> pauses;
    Clock::time_point now = added;
    for (int attempt = 0; attempt < 7; ++attempt) {
        schedule.attempt_failed(false, now);
        pauses.push_back(schedule.wait_ms(now));
        EXPECT_FALSE(schedule.due(now + std::chrono::milliseconds(pauses.back()) - 1ms));
        now += std::chrono::milliseconds(pauses.back());
        EXPECT_TRUE(schedule.due(now));
    }
    EXPECT_EQ(pauses, (std::vector<int>{50, 100, 200, 400, 800, 1000, 1000}));

    // Past its patience a failing attempt ends the retries, unless the
    // camera is busy: then they go on.
    now = added + ResumeSchedule::kPatience;
    schedule.attempt_failed(true, now);
    EXPECT_EQ(schedule.wait_ms(now), 1000);
    now += 1s;
    schedule.attempt_failed(false, now);
    EXPECT_EQ(schedule.wait_ms(now), -1);
    EXPECT_FALSE(schedule.due(now + 1h));

    schedule.camera_added(now);  // a new announcement starts over
    schedule.attempt_failed(false, now);
    EXPECT_EQ(schedule.wait_ms(now), 50);
    schedule.clear();
    EXPECT_EQ(schedule.wait_ms(now), -1);
}

struct SilenceCase {
    uint32_t fps;
    int limit_ms;
    std::vector<int> pauses_ms;  // between the restarts of a camera that stays silent
};

void PrintTo(const SilenceCase& silence, std::ostream* out) { *out << silence.fps << " fps"; }

class SilentStream : public ::testing::TestWithParam<SilenceCase> {};

// Silent for the limit: restarted; silent still: restarted again after
// doubling pauses of at most 30 s; a frame ends the silence and starts the
// pauses over.
TEST_P(SilentStream, IsRestartedAfterTheLimitThenAtDoublingPauses) {
    using namespace std::chrono_literals;
    using Clock = SilenceWatch::Clock;
    const Clock::time_point start = Clock::time_point() + 1h;
    SilenceWatch watch(GetParam().fps, start);
    EXPECT_EQ(watch.wait_ms(start), GetParam().limit_ms);

    // Frames keep it quiet however long the capture runs.
    Clock::time_point now = start;
    for (int frame = 0; frame < 100; ++frame) {
        now += 1s;
        EXPECT_FALSE(watch.due(now));
        watch.heard(now);
    }
    EXPECT_FALSE(watch.due(now + std::chrono::milliseconds(GetParam().limit_ms) - 1ms));
    now += std::chrono::milliseconds(GetParam().limit_ms);
    EXPECT_TRUE(watch.due(now));

    std::vector<int> pauses;
    for (size_t restart = 0; restart < GetParam().pauses_ms.size(); ++restart) {
        watch.restarted(now);
        pauses.push_back(watch.wait_ms(now));
        EXPECT_FALSE(watch.due(now + std::chrono::milliseconds(pauses.back()) - 1ms));
        now += std::chrono::milliseconds(pauses.back());
        EXPECT_TRUE(watch.due(now));
    }
    EXPECT_EQ(pauses, GetParam().pauses_ms);

    watch.restarted(now);
    watch.heard(now + 1s);  // the restart revived it
    EXPECT_EQ(watch.wait_ms(now + 1s), GetParam().limit_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SilentStream,
    ::testing::Values(SilenceCase{30, 2000, {4000, 8000, 16000, 30000, 30000}},
                      SilenceCase{2, 5000, {10000, 20000, 30000, 30000}},
                      SilenceCase{0, 2000, {4000, 8000}}),
    [](const auto& info) { return "fps_" + std::to_string(info.param.fps); });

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

}  // namespace
}  // namespace uvc::v4l2
