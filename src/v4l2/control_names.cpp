#include "v4l2/control_names.h"

#include <linux/videodev2.h>

#include <utility>

#include "model/control_names.h"

namespace uvc::v4l2 {

namespace {

namespace names = uvc::control_names;

// The user and camera class controls a webcam offers, with the names the
// kernel's own texts give them in v4l2-ctl.
constexpr std::pair<uint32_t, std::string_view> kStandardNames[] = {
    {V4L2_CID_BRIGHTNESS, names::kBrightness},
    {V4L2_CID_CONTRAST, "contrast"},
    {V4L2_CID_SATURATION, "saturation"},
    {V4L2_CID_HUE, "hue"},
    {V4L2_CID_AUTO_WHITE_BALANCE, names::kWhiteBalanceAutomatic},
    {V4L2_CID_DO_WHITE_BALANCE, names::kDoWhiteBalance},
    {V4L2_CID_RED_BALANCE, "red_balance"},
    {V4L2_CID_BLUE_BALANCE, "blue_balance"},
    {V4L2_CID_GAMMA, "gamma"},
    {V4L2_CID_EXPOSURE, "exposure"},
    {V4L2_CID_AUTOGAIN, "gain_automatic"},
    {V4L2_CID_GAIN, "gain"},
    {V4L2_CID_HFLIP, "horizontal_flip"},
    {V4L2_CID_VFLIP, "vertical_flip"},
    {V4L2_CID_POWER_LINE_FREQUENCY, "power_line_frequency"},
    {V4L2_CID_HUE_AUTO, "hue_automatic"},
    {V4L2_CID_WHITE_BALANCE_TEMPERATURE, "white_balance_temperature"},
    {V4L2_CID_SHARPNESS, "sharpness"},
    {V4L2_CID_BACKLIGHT_COMPENSATION, "backlight_compensation"},
    {V4L2_CID_EXPOSURE_AUTO, names::kAutoExposure},
    {V4L2_CID_EXPOSURE_ABSOLUTE, "exposure_time_absolute"},
    {V4L2_CID_EXPOSURE_AUTO_PRIORITY, "exposure_dynamic_framerate"},
    {V4L2_CID_PAN_RELATIVE, "pan_relative"},
    {V4L2_CID_TILT_RELATIVE, "tilt_relative"},
    {V4L2_CID_PAN_RESET, "pan_reset"},
    {V4L2_CID_TILT_RESET, "tilt_reset"},
    {V4L2_CID_PAN_ABSOLUTE, "pan_absolute"},
    {V4L2_CID_TILT_ABSOLUTE, "tilt_absolute"},
    {V4L2_CID_FOCUS_ABSOLUTE, "focus_absolute"},
    {V4L2_CID_FOCUS_RELATIVE, "focus_relative"},
    {V4L2_CID_FOCUS_AUTO, names::kFocusAutomaticContinuous},
    {V4L2_CID_ZOOM_ABSOLUTE, "zoom_absolute"},
    {V4L2_CID_ZOOM_RELATIVE, "zoom_relative"},
    {V4L2_CID_ZOOM_CONTINUOUS, "zoom_continuous"},
    {V4L2_CID_PRIVACY, "privacy"},
    {V4L2_CID_IRIS_ABSOLUTE, "iris_absolute"},
    {V4L2_CID_IRIS_RELATIVE, "iris_relative"},
    {V4L2_CID_AUTO_FOCUS_START, names::kAutoFocusStart},
    {V4L2_CID_AUTO_FOCUS_STOP, "auto_focus_stop"},
    {V4L2_CID_AUTO_FOCUS_STATUS, "auto_focus_status"},
    {V4L2_CID_AUTO_FOCUS_RANGE, "auto_focus_range"},
    {V4L2_CID_AUTO_N_PRESET_WHITE_BALANCE, "white_balance_auto_preset"},
};

bool is_letter_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string name_from_text(std::string_view text) {
    std::string name;
    bool gap = false;
    for (const char c : text) {
        if (!is_letter_or_digit(c)) {
            gap = !name.empty();
            continue;
        }
        if (gap) name += '_';
        gap = false;
        name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return name;
}

std::string control_name(uint32_t id, std::string_view driver_text) {
    for (const auto& [standard_id, name] : kStandardNames)
        if (standard_id == id) return std::string(name);
    return name_from_text(driver_text);
}

}  // namespace uvc::v4l2
