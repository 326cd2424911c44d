// The names V4L2 controls go by: v4l2-ctl's.
#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include "v4l2/control_names.h"

namespace uvc::v4l2 {
namespace {

// Letters are lowered, and each run of other characters than ASCII letters and digits becomes one
// underscore, or nothing at either end: the brackets, dashes and spaces between Speed and Fast
// give a single one.
TEST(ControlNames, DriverTextWrittenAsV4l2CtlWritesIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"Exposure Time, Absolute", "exposure_time_absolute"},
        {"Integer 32 Bits", "integer_32_bits"},
        {"  LED1 Mode  ", "led1_mode"},
        {"Pan (Speed) -- Fast!", "pan_speed_fast"},
        {"3A Lock", "3a_lock"},
        {"Ünïcode Näme", "n_code_n_me"},  // bytes outside ASCII separate like punctuation
        {"", ""},
        {"---", ""},
    };
    for (const auto& [text, name] : cases) EXPECT_EQ(name_from_text(text), name) << text;
}

// For a standard control the ID decides and the text is ignored; from its text, "Exposure, Auto"
// would become exposure_auto. The last ID has no standard name, so its name comes from the text.
TEST(ControlNames, StandardControlsKeepTheirNamesWhateverTheDriverCallsThem) {
    // Texts older uvcvideo versions gave these controls.
    EXPECT_EQ(control_name(V4L2_CID_AUTO_WHITE_BALANCE, "White Balance Temperature, Auto"),
              "white_balance_automatic");
    EXPECT_EQ(control_name(V4L2_CID_EXPOSURE_AUTO, "Exposure, Auto"), "auto_exposure");
    EXPECT_EQ(control_name(V4L2_CID_EXPOSURE_AUTO_PRIORITY, "Exposure, Auto Priority"),
              "exposure_dynamic_framerate");
    EXPECT_EQ(control_name(V4L2_CID_FOCUS_AUTO, "Focus, Auto"), "focus_automatic_continuous");
    EXPECT_EQ(control_name(V4L2_CID_USER_BASE + 0x1000, "LED1 Mode"), "led1_mode");
}

}  // namespace
}  // namespace uvc::v4l2
