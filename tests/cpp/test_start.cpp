/*
 * Checks how a start picks a camera format and frame rate, what it leaves set on the simulated
 * camera, and what remains after it fails. The usual path is to set up a camera, open it as device
 * 0, start it with a mode and compare the camera's recorded state or the error text. Faults are
 * injected after the device is opened, so that they strike during the start. The failure tests
 * clear them before starting again, so that the retry shows whether the device is still usable.
 */
#include "sim_fixture.h"

#include <cmath>
#include <stdexcept>

namespace uvc::test {
namespace {

using pixel_format::k32BGRA;
using pixel_format::k420BiPlanarFullRange;
using pixel_format::k420BiPlanarVideoRange;
using pixel_format::k422YpCbCr8;

class Start : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        sim::set_pump_enabled(false);
    }

    // Opens a camera offering exactly these formats.
    std::shared_ptr<Device> open_with(std::vector<sim::FormatSetup> formats) {
        sim::reset_world(false);
        // Switched off again because the world has just been reset; the one camera added next is
        // then opened as device 0.
        sim::set_pump_enabled(false);
        sim::add_camera(camera("cam", std::move(formats)));
        return open_device_impl(0);
    }

    // Returns the message of a refused start, or an empty string when it succeeds, in which case
    // the device is left running.
    static std::string start_error(Device& device, uint32_t w, uint32_t h, uint32_t fps,
                                   Format format) {
        try {
            device.start(w, h, fps, format, std::nullopt);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }

    // Nothing of a failed start is left behind, and the device still starts.
    void expect_clean_failure(Device& device, const std::string& id) {
        // Looks for traces on the camera and in the simulation as a whole: an unpaired lock, an
        // observer or a session. It starts nothing itself; callers that want to prove the restart
        // do it afterwards.
        EXPECT_FALSE(device.is_running());
        const sim::CameraState s = state(id);
        EXPECT_EQ(s.lock_balance, 0);
        EXPECT_EQ(s.observers, 0u);
        EXPECT_EQ(s.running_sessions, 0u);
        EXPECT_EQ(sim::live_sessions(), 0u);
    }
};

sim::RangeSetup range(double lo, double hi) { return sim::rate_range(lo, hi); }

// Of the ranges that cover the request, the narrowest wins and its fastest rate is applied, not
// the requested one: 15 from 1-30 runs at 30. Equal widths go to the first listed, so 25-30 beats
// 20-25 for a request of 25. The comparison spans formats: for 20, 15-30 in the second format
// beats 1-30 in the first.
TEST_F(Start, ChoosesTheNarrowestCoveringRange) {
    struct Case {
        const char* what;
        std::vector<sim::FormatSetup> formats;
        uint32_t fps;
        Format format;
        std::optional<size_t> chosen_format;
        double expected_rate;  // of the applied frame duration
    };
    const std::vector<Case> cases = {
        {"exact range wins over a wide one", {{640, 480, k420BiPlanarVideoRange, {range(1, 30), range(30, 30)}}}, 30, Format::NV12, 0, 30},
        {"only the wide range covers: its fastest rate", {{640, 480, k420BiPlanarVideoRange, {range(1, 30), range(30, 30)}}}, 15, Format::NV12, 0, 30},
        {"tolerance of half a frame", {{640, 480, k422YpCbCr8, {range(29.97, 29.97)}}}, 30, Format::YUY2, 0, 29.97},
        {"first of equally narrow ranges", {{640, 480, k32BGRA, {range(25, 30)}}, {640, 480, k32BGRA, {range(20, 25)}}}, 25, Format::RGBA, 0, 30},
        {"size must match exactly", {{640, 360, k420BiPlanarFullRange, {range(1, 30)}}, {640, 480, k420BiPlanarFullRange, {range(1, 60)}}}, 30, Format::NV12, 1, 60},
        {"subtype must match", {{640, 480, k422YpCbCr8, {range(30, 30)}}, {640, 480, k420BiPlanarFullRange, {range(1, 30)}}}, 30, Format::NV12, 1, 30},
        {"narrowest over all formats", {{640, 480, k420BiPlanarVideoRange, {range(1, 30)}}, {640, 480, k420BiPlanarFullRange, {range(15, 30)}}}, 20, Format::NV12, 1, 30},
        {"24-bit RGB camera serves RGB", {{640, 480, pixel_format::k24RGB, {range(1, 30)}}}, 30, Format::RGB, 0, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto device = open_with(c.formats);
        device->start(640, 480, c.fps, c.format, std::nullopt);
        EXPECT_TRUE(device->is_running());
        const sim::CameraState s = state("cam");
        EXPECT_EQ(s.active_format, c.chosen_format);
        // Both durations must be set, and to the same value, which pins the camera to one rate. A
        // duration is the inverse of a rate: 1/30 s for 30.
        ASSERT_TRUE(s.active_min_frame_duration && s.active_max_frame_duration);
        EXPECT_NEAR(1.0 / platform::time_seconds(*s.active_min_frame_duration), c.expected_rate, 1e-6);
        EXPECT_NEAR(1.0 / platform::time_seconds(*s.active_max_frame_duration), c.expected_rate, 1e-6);
        EXPECT_EQ(s.lock_balance, 0);
        EXPECT_EQ(s.observers, 2u);
        EXPECT_EQ(s.running_sessions, 1u);
        device->stop();
    }
}

// The camera offers none of the pixel formats expected here, so the requested one must follow from
// the capture format and not from the camera's own. A video-range camera format still leads to a
// full-range request for NV12, and RGB and RGBA both ask for k32BGRA.
TEST_F(Start, RequestsTheOutputPixelFormatOfTheCaptureFormat) {
    const std::vector<std::pair<Format, uint32_t>> table = {
        {Format::NV12, k420BiPlanarFullRange},
        {Format::YUY2, pixel_format::k422YpCbCr8_yuvs},
        {Format::RGB, k32BGRA},
        {Format::RGBA, k32BGRA}};
    for (const auto& [format, requested] : table) {
        auto device = open_with({{64, 48, k420BiPlanarVideoRange, {range(1, 30)}},
                                 {64, 48, k422YpCbCr8, {range(1, 30)}},
                                 {64, 48, pixel_format::k24BGR, {range(1, 30)}},
                                 {64, 48, pixel_format::k32ARGB, {range(1, 30)}}});
        device->start(64, 48, 30, format, Format::MJPEG);  // output_format is not read
        const sim::CameraState s = state("cam");
        EXPECT_EQ(s.output_pixel_format, requested) << short_name(format);
        EXPECT_EQ(s.output_width, 64u);
        EXPECT_EQ(s.output_height, 48u);
    }
}

// Several rows change one thing against a mode the camera has: 641 misses by one pixel, and 26
// lies beyond the 25.5 that 24-25 reaches with its tolerance. The unnamed value 9 has an empty
// short name, so its message ends in a space.
TEST_F(Start, UnsupportedRequestsNameTheFormat) {
    struct Case {
        uint32_t w, h, fps;
        Format format;
        const char* message;
    };
    const std::vector<Case> cases = {
        {640, 480, 30, Format::MJPEG, "Unsupported format: 640x480@30 MJPEG (not supported)"},
        {640, 480, 30, Format::RGB, "Unsupported format: 640x480@30 RGB"},  // BGRA-only camera
        {640, 480, 26, Format::NV12, "Unsupported format: 640x480@26 NV12"},  // 24-25 does not cover
        {641, 480, 25, Format::NV12, "Unsupported format: 641x480@25 NV12"},
        {640, 480, 30, static_cast<Format>(9), "Unsupported format: 640x480@30 "},
    };
    for (const auto& c : cases) {
        auto device = open_with({{640, 480, k32BGRA, {range(1, 30)}},
                                 {640, 480, k420BiPlanarFullRange, {range(24, 25)}},
                                 {640, 480, fourcc("dmb1"), {range(1, 30)}}});
        EXPECT_EQ(start_error(*device, c.w, c.h, c.fps, c.format), c.message);
        expect_clean_failure(*device, "cam");
    }
}

TEST_F(Start, NanRatesNeverCover) {
    // Neither a range of NaNs nor one with a NaN upper end may match; the second would pass if its
    // lower end alone were checked.
    auto device = open_with({{640, 480, k420BiPlanarFullRange, {range(NAN, NAN), range(1, NAN)}}});
    EXPECT_EQ(start_error(*device, 640, 480, 30, Format::NV12), "Unsupported format: 640x480@30 NV12");
}

TEST_F(Start, StartingTwiceKeepsTheFirstMode) {
    auto device = open_device_impl(0);
    device->start(640, 480, 60, Format::NV12, std::nullopt);
    // Returns without an error and changes nothing: a second set-up would show as a width of 1280,
    // or as more than two observers or one session.
    device->start(1280, 720, 30, Format::NV12, std::nullopt);
    const sim::CameraState s = state();
    EXPECT_EQ(s.output_width, 640u);
    EXPECT_EQ(s.observers, 2u);
    EXPECT_EQ(s.running_sessions, 1u);
}

TEST_F(Start, ReportedFailuresLeaveTheDeviceStoppedAndUsable) {
    struct Case {
        const char* what;
        std::function<void()> inject;
        // Empty where the start is expected to succeed in spite of the fault, as with a fault set
        // for the second lock.
        std::string message;
    };
    const std::vector<Case> cases = {
        {"lock fails", [] { sim::fail_lock("Device busy"); }, "Failed to lock device: Device busy"},
        {"lock answers NO without an error", [] { sim::fail_lock(std::nullopt); },
         "Failed to lock device: unknown error"},
        {"startRunning fails", [] { sim::fail_start_running("The camera is in use"); },
         "Capture session failed to start: The camera is in use"},
        {"input fails", [] { sim::fail_device_input("No access"); }, "Failed to create device input: No access"},
        {"input nil without an error", [] { sim::fail_device_input(std::nullopt); },
         "Failed to create device input: unknown error"},
        {"second lock fails", [] { sim::fail_lock("later", 1); }, ""},
        {"input refused", [] { sim::refuse_add_input(true); },
         "Capture session refused the device input"},
        {"output refused", [] { sim::refuse_add_output(true); },
         "Capture session refused the video output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::clear_faults();
        auto device = open_device_impl(0);
        c.inject();
        EXPECT_EQ(start_error(*device, 640, 480, 30, Format::NV12), c.message);
        if (!c.message.empty()) {
            expect_clean_failure(*device, kDefaultCamera);
            // The retry needs the faults gone; it shows that the same device object, not a new
            // one, can start after the failure.
            sim::clear_faults();
            device->start(640, 480, 30, Format::NV12, std::nullopt);
        }
        EXPECT_TRUE(device->is_running());
        EXPECT_EQ(state().lock_balance, 0);
        device->stop();
        EXPECT_EQ(state().observers, 0u);
    }
}

TEST_F(Start, PlatformExceptionsInAnyStepLeaveNothingBehind) {
    for (sim::Op op : sim::all_ops()) {
        // A skip of 0 makes the first call of an operation throw and 1 the second, which reaches
        // failures after more of the set-up has been done.
        for (unsigned skip : {0u, 1u}) {
            SCOPED_TRACE(std::string(sim::op_name(op)) + " skip " + std::to_string(skip));
            sim::clear_faults();
            auto device = open_device_impl(0);
            sim::inject_exception(op, "NSInvalidArgumentException", "injected", skip);
            const std::string error = start_error(*device, 640, 480, 30, Format::NV12);
            // Cleared at once, because an injection that has not fired could otherwise hit the
            // checks, the restart or the stop below.
            sim::clear_faults();
            // An operation called once per start cannot fail on its second call.
            if (!error.empty()) {
                EXPECT_EQ(error, "AVFoundation exception: NSInvalidArgumentException - injected");
                expect_clean_failure(*device, kDefaultCamera);
                EXPECT_EQ(device->get_frame(), nullptr);
                device->start(640, 480, 30, Format::NV12, std::nullopt);
            }
            EXPECT_TRUE(device->is_running());
            device->stop();
            EXPECT_EQ(state().observers, 0u);
            EXPECT_EQ(state().lock_balance, 0);
        }
    }
}

// One entry is listed for each range of a mappable format, with its fastest rate cut to a whole
// number: 29.97 gives 29 and 30.00003 gives 30. Rates that do not fit are clamped, so NaN and -5
// give 0 and 1e12 gives 4294967295. The BGRA format has no ranges and adds nothing.
TEST_F(Start, SupportedFormatsListEveryMappableRange) {
    auto device = open_with({{640, 480, k420BiPlanarVideoRange, {range(1, 30), range(60, 60)}},
                             {1280, 720, k420BiPlanarVideoRange, {range(29.97, 29.97)}},
                             {1280, 720, k420BiPlanarFullRange, {range(1, 30.00003)}},
                             {1920, 1080, fourcc("dmb1"), {range(1, 30)}},
                             {320, 240, k32BGRA, {}},
                             {320, 240, k422YpCbCr8, {range(1, NAN), range(1, -5), range(1, 1e12)}}});
    const std::vector<std::tuple<uint32_t, uint32_t, uint32_t, Format>> expected = {
        {640, 480, 30, Format::NV12}, {640, 480, 60, Format::NV12},
        {1280, 720, 29, Format::NV12}, {1280, 720, 30, Format::NV12},
        {320, 240, 0, Format::YUY2},  {320, 240, 0, Format::YUY2},
        {320, 240, 4294967295u, Format::YUY2}};
    const auto formats = device->get_supported_formats();
    ASSERT_EQ(formats.size(), expected.size());
    for (size_t i = 0; i < formats.size(); ++i) {
        const auto& [w, h, fps, format] = expected[i];
        EXPECT_EQ(formats[i].width, w);
        EXPECT_EQ(formats[i].height, h);
        EXPECT_EQ(formats[i].fps, fps) << i;
        EXPECT_EQ(formats[i].format, format);
    }
    EXPECT_EQ(start_error(*device, 1280, 720, 29, Format::RGBA), "Unsupported format: 1280x720@29 RGBA");
}

TEST_F(Start, EveryListedModeStartsAtItsListedRate) {
    // Broadcast rates are listed truncated: 29.97 as 29, 59.94 as 59, 23.976 as 23.
    for (const double rate : {29.97, 59.94, 23.976}) {
        SCOPED_TRACE(rate);
        auto device = open_with({{1280, 720, k420BiPlanarVideoRange, {range(rate, rate)}}});
        const auto formats = device->get_supported_formats();
        ASSERT_EQ(formats.size(), 1u);
        const FormatInfo& listed = formats[0];
        EXPECT_EQ(listed.fps, uint32_t(rate));
        // The half-frame tolerance does not explain this: 23 lies 0.976 below 23.976 and 59 lies
        // 0.94 below 59.94. The listed whole number must be accepted as such, while the camera
        // runs at the exact rate.
        EXPECT_EQ(start_error(*device, listed.width, listed.height, listed.fps, listed.format), "");
        EXPECT_NEAR(1.0 / platform::time_seconds(*state("cam").active_min_frame_duration), rate, 1e-6);
        device->stop();
        // A rate neither listed nor within half a frame still fails.
        EXPECT_EQ(start_error(*device, 1280, 720, listed.fps - 1, Format::NV12),
                  "Unsupported format: 1280x720@" + std::to_string(listed.fps - 1) + " NV12");
    }
}

TEST_F(Start, TheChosenFormatSurvivesCommitAndStart) {
    // The session's preset takes the largest format of a camera nobody holds
    // locked, at commit and again at startRunning.
    auto device = open_with({{640, 480, k420BiPlanarVideoRange, {range(1, 30), range(60, 60)}},
                             {1920, 1080, k420BiPlanarVideoRange, {range(1, 30)}}});
    // 60 is offered at 640x480 alone, so index 0 is the right choice; a preset that took over
    // would leave index 1, the 1920x1080 format. The camera therefore has to stay locked through
    // commit and startRunning.
    device->start(640, 480, 60, Format::NV12, std::nullopt);
    const sim::CameraState s = state("cam");
    EXPECT_EQ(s.active_format, 0u);
    ASSERT_TRUE(s.active_min_frame_duration && s.active_max_frame_duration);
    EXPECT_NEAR(1.0 / platform::time_seconds(*s.active_min_frame_duration), 60, 1e-6);
    EXPECT_NEAR(1.0 / platform::time_seconds(*s.active_max_frame_duration), 60, 1e-6);
    EXPECT_EQ(s.lock_balance, 0);  // unlocked once the session runs
}

}  // namespace
}  // namespace uvc::test
