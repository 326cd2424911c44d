// The exposure, focus and white-balance modes of a camera. AVFoundation
// offers no other picture adjustment on macOS.
#include "macos/avfoundation/handles.h"

namespace uvc::platform {

using avfoundation::translating_exceptions;

namespace {

// The three platform enumerations share the values of AutomationMode.
static_assert(AVCaptureExposureModeLocked == 0 && AVCaptureExposureModeAutoExpose == 1 &&
              AVCaptureExposureModeContinuousAutoExposure == 2);
static_assert(AVCaptureFocusModeLocked == 0 && AVCaptureFocusModeAutoFocus == 1 &&
              AVCaptureFocusModeContinuousAutoFocus == 2);
static_assert(AVCaptureWhiteBalanceModeLocked == 0 &&
              AVCaptureWhiteBalanceModeAutoWhiteBalance == 1 &&
              AVCaptureWhiteBalanceModeContinuousAutoWhiteBalance == 2);

AutomationMode from_platform(NSInteger mode) {
    switch (mode) {
        case 1: return AutomationMode::Automatic;
        case 2: return AutomationMode::Continuous;
        default: return AutomationMode::Locked;  // locked, or a custom exposure
    }
}

}  // namespace

bool camera_is_mode_supported(const Camera& camera, ModeKind kind, AutomationMode mode) {
    return translating_exceptions([&]() -> bool {
        const NSInteger value = static_cast<NSInteger>(mode);
        switch (kind) {
            case ModeKind::Exposure:
                return [camera.device isExposureModeSupported:(AVCaptureExposureMode)value];
            case ModeKind::Focus:
                return [camera.device isFocusModeSupported:(AVCaptureFocusMode)value];
            case ModeKind::WhiteBalance:
                return [camera.device isWhiteBalanceModeSupported:(AVCaptureWhiteBalanceMode)value];
        }
        return false;
    });
}

AutomationMode camera_mode(const Camera& camera, ModeKind kind) {
    return translating_exceptions([&] {
        switch (kind) {
            case ModeKind::Exposure: return from_platform(camera.device.exposureMode);
            case ModeKind::Focus: return from_platform(camera.device.focusMode);
            case ModeKind::WhiteBalance: return from_platform(camera.device.whiteBalanceMode);
        }
        return AutomationMode::Locked;
    });
}

void camera_set_mode(Camera& camera, ModeKind kind, AutomationMode mode) {
    translating_exceptions([&] {
        const NSInteger value = static_cast<NSInteger>(mode);
        switch (kind) {
            case ModeKind::Exposure:
                camera.device.exposureMode = (AVCaptureExposureMode)value;
                break;
            case ModeKind::Focus:
                camera.device.focusMode = (AVCaptureFocusMode)value;
                break;
            case ModeKind::WhiteBalance:
                camera.device.whiteBalanceMode = (AVCaptureWhiteBalanceMode)value;
                break;
        }
    });
}

std::vector<Adjustment> camera_adjustments(const Camera&) { return {}; }

// Never reached: the backend sets only adjustments that were listed.
void camera_set_adjustment(Camera&, const std::string& name, int64_t) {
    throw PlatformException("NSInvalidArgumentException", "no adjustment named " + name);
}

}  // namespace uvc::platform
