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
    : device_info(info), device(std::move(camera)), delegate(CaptureDelegate::create(slot, callbacks)) {
    slot->close();  // opened by each start
}

DeviceMacOS::~DeviceMacOS() {
    if (inherited())
        leave_platform_objects_behind();
    else
        stop();
}

// Intentionally leaked: destroying them would join threads of the parent,
// and a frame's release might wait for a lock a parent thread held at fork.
void DeviceMacOS::leave_platform_objects_behind() noexcept {
    new auto(std::move(session));
    new auto(std::move(output));
    new auto(std::move(queue));
    new auto(slot);
}

void DeviceMacOS::start(uint32_t width, uint32_t height, uint32_t fps, Format capture_format,
                        std::optional<Format> /*output_format: the capture format decides*/) {
    if (inherited()) throw std::runtime_error(kOpenedBeforeForkMessage);
    std::lock_guard lifecycle(lifecycle_mutex);
    if (running.load(std::memory_order_acquire)) return;
    platform::AutoreleasePool pool;
    slot->open();
    delegate->restart_sequence();
    try {
        translating_platform_exceptions(
            [&] { configure_and_start(width, height, fps, capture_format); });
    } catch (...) {
        release_capture_objects();
        slot->close();
        throw;
    }
    running.store(true, std::memory_order_release);
}

void DeviceMacOS::configure_and_start(uint32_t width, uint32_t height, uint32_t fps,
                                      Format capture_format) {
    session = platform::session_create();
    platform::session_begin_configuration(*session);

    ConfigurationLock lock(*device);
    if (lock.error()) {
        platform::session_commit_configuration(*session);
        throw std::runtime_error("Failed to lock device: " + *lock.error());
    }

    const Choice chosen = choose_format(*device, width, height, fps, capture_format);
    if (!chosen.format) {
        lock.unlock();
        platform::session_commit_configuration(*session);
        throw std::runtime_error(unsupported_format_message(width, height, fps,
                                                            capture_format_name(capture_format)));
    }

    platform::camera_set_active_format(*device, *chosen.format);
    const platform::Time frame_duration = platform::range_min_frame_duration(*chosen.range);
    apply_frame_duration(*device, frame_duration);
    lock.unlock();

    platform::DeviceInputResult input = platform::device_input_create(*device);
    if (input.error || !input.input) {
        // The platform may answer nil without an error; that is a failure too.
        platform::session_commit_configuration(*session);
        throw std::runtime_error("Failed to create device input: " +
                                 input.error.value_or("unknown error"));
    }
    if (!platform::session_can_add_input(*session, *input.input)) {
        platform::session_commit_configuration(*session);
        throw std::runtime_error(kInputRefusedMessage);
    }
    platform::session_add_input(*session, *input.input);

    output = platform::video_output_create();
    platform::video_output_set_always_discards_late_video_frames(*output, true);
    platform::video_output_set_video_settings(*output, output_pixel_format(capture_format),
                                              width, height);
    queue = platform::queue_create(kCaptureQueueLabel);
    platform::video_output_set_sample_buffer_delegate(*output, &delegate->peer(), queue.get());
    if (!platform::session_can_add_output(*session, *output)) {
        platform::session_commit_configuration(*session);
        throw std::runtime_error(kOutputRefusedMessage);
    }
    platform::session_add_output(*session, *output);
    platform::session_commit_configuration(*session);

    // From here on a platform exception must not leave observers or a running
    // session behind: the guards undo both unless the start completes.
    ObserverRegistration observers(delegate->peer(), *device);
    RunningSession running_session(*session, *output, *queue,
                                   [this]() noexcept { slot->clear(); });

    ConfigurationLock relock(*device);
    if (relock.locked()) {
        apply_frame_duration(*device, frame_duration);
        relock.unlock();
    }

    observers.keep();
    running_session.keep();
}

void DeviceMacOS::stop() {
    if (inherited()) return;
    std::lock_guard lifecycle(lifecycle_mutex);
    if (!running.load(std::memory_order_acquire)) return;
    stop_capture();
}

// Once no delivery can run: the queue's thread ends with the queue.
void DeviceMacOS::release_capture_objects() noexcept {
    session.reset();
    output.reset();
    queue.reset();
}

void DeviceMacOS::stop_capture() noexcept {
    platform::AutoreleasePool pool;
    remove_observers(delegate->peer(), *device);
    stop_session(*session, *output, *queue);
    release_capture_objects();
    running.store(false, std::memory_order_release);
    slot->close();
}

std::shared_ptr<Frame> DeviceMacOS::get_frame() {
    if (inherited()) return nullptr;
    return slot->take();
}

std::shared_ptr<Frame> DeviceMacOS::wait_frame(std::optional<std::chrono::nanoseconds> timeout,
                                               const WaitAbandon& abandon) {
    if (inherited()) return nullptr;
    const uint64_t ticket = slot->ticket();
    return slot->wait_take(ticket, deadline_after(timeout), abandon);
}

CaptureStats DeviceMacOS::stats() {
    if (inherited()) return {};
    return slot->counts();
}

std::vector<FormatInfo> DeviceMacOS::get_supported_formats() {
    platform::AutoreleasePool pool;
    return translating_platform_exceptions([&] { return supported_formats(*device); });
}

void DeviceMacOS::set_on_connected(DeviceCallback callback) {
    callbacks->set(ConnectionCallbacks::Kind::Connected, std::move(callback));
}

void DeviceMacOS::set_on_disconnected(DeviceCallback callback) {
    callbacks->set(ConnectionCallbacks::Kind::Disconnected, std::move(callback));
}

// Controls need no session: they work stopped or running. They are
// serialised with start and stop, which take the configuration lock too.
std::vector<Control> DeviceMacOS::controls() {
    if (inherited()) throw std::runtime_error(kOpenedBeforeForkMessage);
    std::lock_guard lifecycle(lifecycle_mutex);
    platform::AutoreleasePool pool;
    return translating_platform_exceptions([&] { return macos::list_controls(*device); });
}

int64_t DeviceMacOS::get_control(const std::string& name) {
    if (inherited()) throw std::runtime_error(kOpenedBeforeForkMessage);
    std::lock_guard lifecycle(lifecycle_mutex);
    platform::AutoreleasePool pool;
    return translating_platform_exceptions([&] { return macos::read_control(*device, name); });
}

void DeviceMacOS::set_control(const std::string& name, int64_t value) {
    if (inherited()) throw std::runtime_error(kOpenedBeforeForkMessage);
    std::lock_guard lifecycle(lifecycle_mutex);
    platform::AutoreleasePool pool;
    translating_platform_exceptions([&] { macos::write_control(*device, name, value); });
}

}  // namespace uvc
