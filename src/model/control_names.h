// Names of the controls that more than one backend offers, so that a program
// written against one platform finds the same control on the other. They are
// the names v4l2-ctl gives the standard V4L2 controls.
#pragma once

#include <string_view>

namespace uvc::control_names {

inline constexpr std::string_view kBrightness = "brightness";
inline constexpr std::string_view kAutoExposure = "auto_exposure";  // menu
inline constexpr std::string_view kWhiteBalanceAutomatic = "white_balance_automatic";
inline constexpr std::string_view kDoWhiteBalance = "do_white_balance";  // button: once
inline constexpr std::string_view kFocusAutomaticContinuous = "focus_automatic_continuous";
inline constexpr std::string_view kAutoFocusStart = "auto_focus_start";  // button: once

// The labels of auto_exposure's entries, by V4L2_EXPOSURE_* index.
inline constexpr std::string_view kAutoExposureAuto = "Auto Mode";           // 0
inline constexpr std::string_view kAutoExposureManual = "Manual Mode";       // 1

}  // namespace uvc::control_names
