// Camera controls: the value checks both backends share, and the
// AVFoundation-shaped backend's controls over the simulated platform.
#include "sim_fixture.h"

#include <functional>
#include <map>
#include <stdexcept>
#include <tuple>

#include "model/control.h"

namespace uvc::test {
namespace {

Control integer(int64_t minimum, int64_t maximum, int64_t step) {
    Control c;
    c.name = "gain";
    c.minimum = minimum, c.maximum = maximum, c.step = step;
    return c;
}

Control exposure_menu() {
    Control c;
    c.name = "auto_exposure";
    c.type = ControlType::Menu;
    c.minimum = 0, c.maximum = 3;
    c.menu = {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}};
    return c;
}

std::string refusal(const Control& control, int64_t value) {
    try {
        check_control_value(control, value);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

TEST(ControlValues, RefusedWithTheControlsNameAndRangeOrEntries) {
    Control read_only = integer(0, 10, 1);
    read_only.read_only = true;
    Control wide = integer(INT64_MIN, INT64_MAX, 2);
    Control button;
    button.name = "auto_focus_start";
    button.type = ControlType::Button;
    const struct {
        Control control;
        int64_t value;
        std::string refusal;
    } cases[] = {
        {integer(0, 255, 1), 0, ""},
        {integer(0, 255, 1), 255, ""},
        {integer(0, 255, 1), 256, "Control 'gain' takes 0 to 255, not 256"},
        {integer(0, 255, 1), -1, "Control 'gain' takes 0 to 255, not -1"},
        {integer(-10, 10, 5), 5, ""},
        {integer(-10, 10, 5), 4, "Control 'gain' takes -10 to 10 in steps of 5, not 4"},
        {integer(7, 7, 1), 8, "Control 'gain' takes only 7, not 8"},
        // The distance from the minimum overflows a signed subtraction.
        {wide, INT64_MAX - 1, ""},
        {wide, INT64_MAX, "Control 'gain' takes -9223372036854775808 to 9223372036854775807 "
                          "in steps of 2, not 9223372036854775807"},
        {exposure_menu(), 3, ""},
        {exposure_menu(), 2, "Control 'auto_exposure' has no entry 2 "
                             "(entries: 1 Manual Mode, 3 Aperture Priority Mode)"},
        {exposure_menu(), 0, "Control 'auto_exposure' has no entry 0 "
                             "(entries: 1 Manual Mode, 3 Aperture Priority Mode)"},
        {read_only, 5, "Control 'gain' is read-only"},
        {button, 12345, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.control, c.value), c.refusal) << c.control.name << " " << c.value;
}

TEST(ControlValues, UnknownNameListsTheControlsThereAre) {
    const std::vector<Control> controls = {integer(0, 1, 1), exposure_menu()};
    EXPECT_EQ(&find_control(controls, "auto_exposure"), &controls[1]);
    try {
        find_control(controls, "exposure");
        FAIL() << "found a control that is not there";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unknown control 'exposure' (this camera has: gain, auto_exposure)");
    }
}

class SimControls : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        device = open_device_impl(0);
    }
    std::shared_ptr<Device> device;

    static const Control& named(const std::vector<Control>& controls, const std::string& name) {
        return find_control(controls, name);
    }
    platform::AutomationMode mode(platform::ModeKind kind) {
        return state().modes[static_cast<size_t>(kind)];
    }
};

TEST_F(SimControls, ModesShowUnderTheLinuxNamesAndLabels) {
    const std::vector<Control> controls = device->controls();
    const Control& exposure = named(controls, "auto_exposure");
    EXPECT_EQ(exposure.type, ControlType::Menu);
    EXPECT_EQ(exposure.menu, (std::map<int64_t, std::string>{{0, "Auto Mode"}, {1, "Manual Mode"}}));
    EXPECT_EQ(exposure.value, 0);
    for (const char* name : {"white_balance_automatic", "focus_automatic_continuous"}) {
        const Control& c = named(controls, name);
        EXPECT_EQ(c.type, ControlType::Boolean) << name;
        EXPECT_EQ(std::tie(c.minimum, c.maximum, c.value, c.read_only),
                  std::make_tuple(int64_t{0}, int64_t{1}, int64_t{1}, false)) << name;
    }
    for (const char* name : {"auto_exposure_start", "do_white_balance", "auto_focus_start"})
        EXPECT_EQ(named(controls, name).type, ControlType::Button) << name;
    EXPECT_EQ(named(controls, "brightness").value, 128);
}

TEST_F(SimControls, SettingAModeReachesTheCameraAndReadsBack) {
    using platform::AutomationMode;
    using platform::ModeKind;
    device->set_control("auto_exposure", 1);
    EXPECT_EQ(mode(ModeKind::Exposure), AutomationMode::Locked);
    EXPECT_EQ(device->get_control("auto_exposure"), 1);
    device->set_control("focus_automatic_continuous", 0);
    EXPECT_EQ(mode(ModeKind::Focus), AutomationMode::Locked);
    device->set_control("focus_automatic_continuous", 1);
    EXPECT_EQ(mode(ModeKind::Focus), AutomationMode::Continuous);
    device->set_control("do_white_balance", 1);  // adjusts once, then locks
    EXPECT_EQ(mode(ModeKind::WhiteBalance), AutomationMode::Locked);
    EXPECT_EQ(device->get_control("white_balance_automatic"), 0);
    EXPECT_EQ(state().lock_balance, 0);
}

TEST_F(SimControls, UnsupportedModesAreRefusedWithoutTouchingTheCamera) {
    using platform::AutomationMode;
    const unsigned continuous_only = 1u << static_cast<unsigned>(AutomationMode::Continuous);
    ASSERT_TRUE(sim::set_supported_modes(kDefaultCamera, platform::ModeKind::Focus,
                                         continuous_only));
    ASSERT_TRUE(sim::set_supported_modes(kDefaultCamera, platform::ModeKind::Exposure, 0));
    sim::inject_exception(sim::Op::LockForConfiguration, "NSGenericException", "not expected");
    const std::vector<Control> controls = device->controls();
    EXPECT_TRUE(named(controls, "focus_automatic_continuous").read_only);
    EXPECT_THROW(device->set_control("focus_automatic_continuous", 0), std::invalid_argument);
    EXPECT_THROW(device->set_control("auto_focus_start", 1), std::invalid_argument);
    EXPECT_THROW(device->set_control("auto_exposure", 1), std::invalid_argument);
    EXPECT_THROW(device->set_control("brightness", 256), std::invalid_argument);
    EXPECT_EQ(state().lock_balance, 0);
    sim::clear_faults();
}

// Each path: the message the caller sees, and the lock given back exactly once.
TEST_F(SimControls, ConfigurationLockIsGivenBackOnEveryPath) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string error;  // empty: the control is set
    };
    const Case cases[] = {
        {"success", [] {}, ""},
        {"platform exception while locked",
         [] { sim::inject_exception(sim::Op::SetFocusMode, "NSGenericException", "busy"); },
         "AVFoundation exception: NSGenericException - busy"},
        {"lock refused", [] { sim::fail_lock("in use by another application"); },
         "Failed to lock device: in use by another application"},
        {"exception from the lock",
         [] { sim::inject_exception(sim::Op::LockForConfiguration, "NSGenericException", "x"); },
         "AVFoundation exception: NSGenericException - x"},
    };
    for (const Case& c : cases) {
        c.arrange();
        std::string error;
        try {
            device->set_control("focus_automatic_continuous", 0);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(state().lock_balance, 0) << c.what;
        EXPECT_EQ(mode(platform::ModeKind::Focus), c.error.empty()
                                                       ? platform::AutomationMode::Locked
                                                       : platform::AutomationMode::Continuous)
            << c.what;
        device->set_control("focus_automatic_continuous", 1);
        sim::clear_faults();
    }
}

TEST_F(SimControls, BrightnessShiftsThePictureWhileCapturing) {
    device->start(640, 480, 30, Format::RGBA, std::nullopt);
    const auto mean_of = [&] {
        // A frame rendered after the change: two frames later at most.
        wait_for_frame(*device);
        wait_for_frame(*device);
        std::shared_ptr<Frame> frame = wait_for_frame(*device);
        const auto view = frame->to_rgba();
        double sum = 0;
        for (uint32_t y = 0; y < frame->height(); y += 8)
            for (uint32_t x = 0; x < frame->width(); x += 8)
                sum += view.data[y * view.strides[0] + x * 4];
        return sum / ((frame->height() / 8) * (frame->width() / 8));
    };
    const double before = mean_of();
    device->set_control("brightness", 168);
    const double brighter = mean_of();
    EXPECT_EQ(device->get_control("brightness"), 168);
    EXPECT_GT(brighter, before + 15);
    EXPECT_TRUE(device->is_running());
    device->stop();
}

}  // namespace
}  // namespace uvc::test
