#include "macos/controls.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "macos/platform_guards.h"
#include "model/control_names.h"

namespace uvc::macos {

namespace {

namespace names = uvc::control_names;
using platform::AutomationMode;
using platform::ModeKind;

// Locked or continuous, as a V4L2 control of the same meaning shows it:
// auto_exposure is a menu (0 "Auto Mode", 1 "Manual Mode"), the others are
// booleans (1: continuous).
struct ModeControl {
    std::string_view name;
    ModeKind kind;
    ControlType type;
};
constexpr ModeControl kModeControls[] = {
    {names::kAutoExposure, ModeKind::Exposure, ControlType::Menu},
    {names::kWhiteBalanceAutomatic, ModeKind::WhiteBalance, ControlType::Boolean},
    {names::kFocusAutomaticContinuous, ModeKind::Focus, ControlType::Boolean},
};

// Adjust once, then lock (the platform's automatic modes).
struct OnceButton {
    std::string_view name;
    ModeKind kind;
};
constexpr OnceButton kOnceButtons[] = {
    {"auto_exposure_start", ModeKind::Exposure},
    {names::kDoWhiteBalance, ModeKind::WhiteBalance},
    {names::kAutoFocusStart, ModeKind::Focus},
};

constexpr int64_t kMenuAuto = 0;    // V4L2_EXPOSURE_AUTO
constexpr int64_t kMenuManual = 1;  // V4L2_EXPOSURE_MANUAL

int64_t value_of(ControlType type, bool continuous) {
    if (type == ControlType::Menu) return continuous ? kMenuAuto : kMenuManual;
    return continuous ? 1 : 0;
}

bool means_continuous(ControlType type, int64_t value) {
    return type == ControlType::Menu ? value == kMenuAuto : value == 1;
}

std::optional<Control> mode_control(const platform::Camera& camera, const ModeControl& mode) {
    const bool locked = platform::camera_is_mode_supported(camera, mode.kind, AutomationMode::Locked);
    const bool continuous =
        platform::camera_is_mode_supported(camera, mode.kind, AutomationMode::Continuous);
    if (!locked && !continuous) return std::nullopt;
    Control control;
    control.name = mode.name;
    control.type = mode.type;
    if (mode.type == ControlType::Menu) {
        if (continuous) control.menu.emplace(kMenuAuto, names::kAutoExposureAuto);
        if (locked) control.menu.emplace(kMenuManual, names::kAutoExposureManual);
    }
    // The range spans the values of the modes offered, and only those.
    const int64_t first = value_of(mode.type, !locked);
    const int64_t last = value_of(mode.type, continuous);
    control.minimum = std::min(first, last);
    control.maximum = std::max(first, last);
    control.default_value = value_of(mode.type, continuous);
    // An automatic (once) mode ends locked, and shows as locked meanwhile.
    control.value = value_of(mode.type, platform::camera_mode(camera, mode.kind) ==
                                            AutomationMode::Continuous);
    control.read_only = !(locked && continuous);  // one mode: nothing to choose
    return control;
}

Control adjustment_control(const platform::Adjustment& adjustment) {
    Control control;
    control.name = adjustment.name;
    control.type = ControlType::Integer;
    control.minimum = adjustment.minimum;
    control.maximum = adjustment.maximum;
    control.step = adjustment.step;
    control.default_value = adjustment.default_value;
    control.value = adjustment.value;
    return control;
}

// Changes the camera for a checked control; the configuration lock is held.
void apply(platform::Camera& camera, const Control& control, int64_t value) {
    for (const ModeControl& mode : kModeControls) {
        if (mode.name != control.name) continue;
        platform::camera_set_mode(camera, mode.kind,
                                  means_continuous(mode.type, value) ? AutomationMode::Continuous
                                                                     : AutomationMode::Locked);
        return;
    }
    for (const OnceButton& button : kOnceButtons) {
        if (button.name != control.name) continue;
        platform::camera_set_mode(camera, button.kind, AutomationMode::Automatic);
        return;
    }
    platform::camera_set_adjustment(camera, control.name, value);
}

}  // namespace

std::vector<Control> list_controls(const platform::Camera& camera) {
    std::vector<Control> controls;
    for (const ModeControl& mode : kModeControls)
        if (std::optional<Control> control = mode_control(camera, mode))
            controls.push_back(std::move(*control));
    for (const OnceButton& button : kOnceButtons) {
        if (!platform::camera_is_mode_supported(camera, button.kind, AutomationMode::Automatic))
            continue;
        Control control;
        control.name = button.name;
        control.type = ControlType::Button;
        controls.push_back(std::move(control));
    }
    for (const platform::Adjustment& adjustment : platform::camera_adjustments(camera))
        controls.push_back(adjustment_control(adjustment));
    return controls;
}

int64_t read_control(const platform::Camera& camera, std::string_view name) {
    const std::vector<Control> controls = list_controls(camera);
    const Control& control = find_control(controls, name);
    check_control_readable(control);
    return control.value;
}

void write_control(platform::Camera& camera, std::string_view name, int64_t value) {
    const std::vector<Control> controls = list_controls(camera);
    const Control& control = find_control(controls, name);
    check_control_value(control, value);
    ConfigurationLock lock(camera);
    if (!lock.locked())
        throw std::runtime_error("Failed to lock device: " + lock.error().value_or("unknown error"));
    apply(camera, control, value);  // the lock is given back when it goes, also on a throw
}

}  // namespace uvc::macos
