#include "macos/device_macos.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "macos/controls.h"
#include "macos/format_tables.h"
#include "macos/platform_errors.h"
#include "macos/platform_guards.h"
#include "model/frame_rate.h"

namespace uvc {

namespace {

constexpr const char* kCaptureQueueLabel = "uvc.capture";
constexpr const char* kInputRefusedMessage = "Capture session refused the device input";
constexpr const char* kOutputRefusedMessage = "Capture session refused the video output";

struct Choice {
    platform::CameraFormatRef format;
    platform::FrameRateRangeRef range;
};

// The narrowest frame-rate range, over formats of exactly the requested size
// and a matching subtype, that covers the rate within half a frame per second.
// Ties go to the first range met.
Choice choose_format(const platform::Camera& camera, uint32_t width, uint32_t height,
                     uint32_t fps, Format capture_format) {
    Choice chosen;
    double best_width = std::numeric_limits<double>::max();
    const double target = static_cast<double>(fps);
    for (const auto& format : platform::camera_formats(camera)) {
        const platform::Dimensions size = platform::format_dimensions(*format);
        if (static_cast<uint32_t>(size.width) != width ||
            static_cast<uint32_t>(size.height) != height)
            continue;
        if (!subtype_matches(capture_format, platform::format_media_subtype(*format)))
            continue;
        for (const auto& range : platform::format_frame_rate_ranges(*format)) {
            const double min_rate = platform::range_min_frame_rate(*range);
            const double max_rate = platform::range_max_frame_rate(*range);
            if (!serves_rate(min_rate, max_rate, target)) continue;
            const double range_width = max_rate - min_rate;
            if (range_width < best_width) {
                best_width = range_width;
                chosen = {format, range};
            }
        }
    }
    return chosen;
}

// A frame rate as a whole number: truncated toward zero, 0 for NaN or
// negative rates, saturated at the largest 32-bit value.
uint32_t whole_frame_rate(double rate) noexcept {
    if (!(rate > 0.0)) return 0;
    if (rate >= 4294967296.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(rate);
}

void apply_frame_duration(platform::Camera& camera, const platform::Time& duration) {
    platform::camera_set_active_video_min_frame_duration(camera, duration);
    platform::camera_set_active_video_max_frame_duration(camera, duration);
}

// Every mode of every format whose subtype maps to a capture format, one per
// frame-rate range, at the range's whole maximum rate.
std::vector<FormatInfo> supported_formats(const platform::Camera& camera) {
    std::vector<FormatInfo> result;
    for (const auto& format : platform::camera_formats(camera)) {
        const platform::Dimensions size = platform::format_dimensions(*format);
        const std::optional<Format> mapped =
            format_for_subtype(platform::format_media_subtype(*format));
        if (!mapped) continue;
        for (const auto& range : platform::format_frame_rate_ranges(*format)) {
            result.push_back({static_cast<uint32_t>(size.width),
                              static_cast<uint32_t>(size.height),
                              whole_frame_rate(platform::range_max_frame_rate(*range)),
                              *mapped});
        }
    }
    return result;
}

}  // namespace

DeviceMacOS::DeviceMacOS(const DeviceInfo& info, platform::CameraRef camera)
    : CapturingDevice(info),
      camera_(std::move(camera)),
      delegate_(CaptureDelegate::create(slot_, callbacks_)) {}

// Intentionally leaked: destroying them would join threads of the parent,
// and a frame's release might wait for a lock a parent thread held at fork.
void DeviceMacOS::leave_behind_in_child() noexcept {
    new auto(std::move(session_));
    new auto(std::move(output_));
    new auto(std::move(queue_));
}

void DeviceMacOS::begin_capture(uint32_t width, uint32_t height, uint32_t fps,
                                Format capture_format,
                                std::optional<Format> /*output_format: the capture format decides*/) {
    platform::AutoreleasePool pool;
    delegate_->restart_sequence();
    try {
        translating_platform_exceptions(
            [&] { configure_and_start(width, height, fps, capture_format); });
    } catch (...) {
        release_capture_objects();
        throw;
    }
}

void DeviceMacOS::configure_and_start(uint32_t width, uint32_t height, uint32_t fps,
                                      Format capture_format) {
    session_ = platform::session_create();
    platform::session_begin_configuration(*session_);

    ConfigurationLock lock(*camera_);
    if (lock.error()) {
        platform::session_commit_configuration(*session_);
        throw std::runtime_error("Failed to lock device: " + *lock.error());
    }

    const Choice chosen = choose_format(*camera_, width, height, fps, capture_format);
    if (!chosen.format) {
        lock.unlock();
        platform::session_commit_configuration(*session_);
        throw std::runtime_error(unsupported_format_message(width, height, fps,
                                                            capture_format_name(capture_format)));
    }

    platform::camera_set_active_format(*camera_, *chosen.format);
    const platform::Time frame_duration = platform::range_min_frame_duration(*chosen.range);
    apply_frame_duration(*camera_, frame_duration);
    lock.unlock();

    platform::DeviceInputResult input = platform::device_input_create(*camera_);
    if (input.error || !input.input) {
        // The platform may answer nil without an error; that is a failure too.
        platform::session_commit_configuration(*session_);
        throw std::runtime_error("Failed to create device input: " +
                                 input.error.value_or("unknown error"));
    }
    if (!platform::session_can_add_input(*session_, *input.input)) {
        platform::session_commit_configuration(*session_);
        throw std::runtime_error(kInputRefusedMessage);
    }
    platform::session_add_input(*session_, *input.input);

    output_ = platform::video_output_create();
    platform::video_output_set_always_discards_late_video_frames(*output_, true);
    platform::video_output_set_video_settings(*output_, output_pixel_format(capture_format),
                                              width, height);
    queue_ = platform::queue_create(kCaptureQueueLabel);
    platform::video_output_set_sample_buffer_delegate(*output_, &delegate_->peer(), queue_.get());
    if (!platform::session_can_add_output(*session_, *output_)) {
        platform::session_commit_configuration(*session_);
        throw std::runtime_error(kOutputRefusedMessage);
    }
    platform::session_add_output(*session_, *output_);
    platform::session_commit_configuration(*session_);

    // From here on a platform exception must not leave observers or a running
    // session behind: the guards undo both unless the start completes.
    ObserverRegistration observers(delegate_->peer(), *camera_);
    RunningSession running_session(*session_, *output_, *queue_,
                                   [this]() noexcept { slot_->clear(); });

    ConfigurationLock relock(*camera_);
    if (relock.locked()) {
        apply_frame_duration(*camera_, frame_duration);
        relock.unlock();
    }

    observers.keep();
    running_session.keep();
}

// Once no delivery can run: the queue's thread ends with the queue.
void DeviceMacOS::release_capture_objects() noexcept {
    session_.reset();
    output_.reset();
    queue_.reset();
}

void DeviceMacOS::end_capture() noexcept {
    platform::AutoreleasePool pool;
    remove_observers(delegate_->peer(), *camera_);
    stop_session(*session_, *output_, *queue_);
    release_capture_objects();
}

std::vector<FormatInfo> DeviceMacOS::get_supported_formats() {
    platform::AutoreleasePool pool;
    return translating_platform_exceptions([&] { return supported_formats(*camera_); });
}

// Controls need no session: they work stopped or running. They are
// serialised with start and stop, which take the configuration lock too.
std::vector<Control> DeviceMacOS::controls() {
    return in_lifecycle_order([&] {
        platform::AutoreleasePool pool;
        return translating_platform_exceptions([&] { return macos::list_controls(*camera_); });
    });
}

int64_t DeviceMacOS::get_control(const std::string& name) {
    return in_lifecycle_order([&] {
        platform::AutoreleasePool pool;
        return translating_platform_exceptions(
            [&] { return macos::read_control(*camera_, name); });
    });
}

void DeviceMacOS::set_control(const std::string& name, int64_t value) {
    in_lifecycle_order([&] {
        platform::AutoreleasePool pool;
        translating_platform_exceptions([&] { macos::write_control(*camera_, name, value); });
    });
}

}  // namespace uvc
