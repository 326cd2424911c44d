#include "macos/device_macos.h"

#include <string>
#include <utility>

#include "macos/camera_access.h"
#include "macos/controls.h"
#include "macos/format_choice.h"
#include "macos/platform_errors.h"

namespace uvc {

DeviceMacOS::DeviceMacOS(const DeviceInfo& info, platform::CameraRef camera)
    : CapturingDevice(info),
      camera_(std::make_shared<CurrentCamera>(std::move(camera))),
      delegate_(CaptureDelegate::create(slot_, callbacks_)) {}

// Intentionally leaked: destroying it would join threads of the parent, and
// a frame's release might wait for a lock a parent thread held at fork.
void DeviceMacOS::leave_behind_in_child() noexcept { new auto(std::move(capture_)); }

void DeviceMacOS::begin_capture(uint32_t width, uint32_t height, uint32_t fps,
                                Format capture_format,
                                std::optional<Format> /*output_format: the capture format decides*/) {
    platform::AutoreleasePool pool;
    delegate_->restart_sequence();
    capture_ = translating_platform_exceptions([&] {
        require_camera_access();  // before any session exists
        return ResumableCapture::start(delegate_, camera_, info().unique_id,
                                       {width, height, fps, capture_format});
    });
}

void DeviceMacOS::end_capture() noexcept {
    platform::AutoreleasePool pool;
    capture_->end();
    capture_.reset();
}

std::vector<FormatInfo> DeviceMacOS::get_supported_formats() {
    platform::AutoreleasePool pool;
    return translating_platform_exceptions([&] { return supported_formats(*camera_->get()); });
}

// Controls need no session: they work stopped or running. They are
// serialised with start and stop, which take the configuration lock too.
std::vector<Control> DeviceMacOS::controls() {
    return in_lifecycle_order([&] {
        platform::AutoreleasePool pool;
        return translating_platform_exceptions(
            [&] { return macos::list_controls(*camera_->get()); });
    });
}

int64_t DeviceMacOS::get_control(const std::string& name) {
    return in_lifecycle_order([&] {
        platform::AutoreleasePool pool;
        return translating_platform_exceptions(
            [&] { return macos::read_control(*camera_->get(), name); });
    });
}

void DeviceMacOS::set_control(const std::string& name, int64_t value) {
    in_lifecycle_order([&] {
        platform::AutoreleasePool pool;
        translating_platform_exceptions(
            [&] { macos::write_control(*camera_->get(), name, value); });
    });
}

}  // namespace uvc
