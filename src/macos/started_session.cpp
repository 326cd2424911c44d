#include "macos/started_session.h"

#include <stdexcept>
#include <string>

#include "macos/format_tables.h"
#include "macos/platform_errors.h"
#include "macos/platform_guards.h"

namespace uvc {

namespace {

constexpr const char* kCaptureQueueLabel = "uvc.capture";
constexpr const char* kInputRefusedMessage = "Capture session refused the device input";
constexpr const char* kOutputRefusedMessage = "Capture session refused the video output";
constexpr const char* kStartFailedMessage = "Capture session failed to start: ";
constexpr const char* kNotRunningMessage = "Capture session did not start running";

void apply_frame_duration(platform::Camera& camera, const platform::Time& duration) {
    platform::camera_set_active_video_min_frame_duration(camera, duration);
    platform::camera_set_active_video_max_frame_duration(camera, duration);
}

}  // namespace

StartedSession::StartedSession(platform::Camera& camera, const CaptureMode& mode,
                               platform::DelegatePeer& peer, SessionWatch::Follower follower,
                               const std::function<void()>& on_abandon)
    : session_(platform::session_create()),
      watch_(std::make_shared<SessionWatch>(std::move(follower))) {
    observation_ = platform::session_observe(
        *session_, [watch = std::weak_ptr(watch_)](platform::SessionEvent event,
                                                   const std::optional<std::string>& error) {
            if (auto alive = watch.lock()) alive->report(event, error);
        });
    // Destroyed in reverse: on a failure the camera is unlocked before the
    // configuration is committed.
    SessionConfiguration configuration(*session_);
    ConfigurationLock lock(camera);
    if (!lock.locked() || lock.error())
        throw std::runtime_error("Failed to lock device: " +
                                 lock.error().value_or(kUndescribedError));

    const FormatChoice chosen = choose_format(camera, mode);
    if (!chosen.format)
        throw std::runtime_error(unsupported_format_message(
            mode.width, mode.height, mode.fps, capture_format_name(mode.format)));

    platform::DeviceInputResult input = platform::device_input_create(camera);
    if (input.error || !input.input)  // nil without an error is a failure too
        throw std::runtime_error("Failed to create device input: " +
                                 input.error.value_or(kUndescribedError));
    if (!platform::session_can_add_input(*session_, *input.input))
        throw std::runtime_error(kInputRefusedMessage);
    platform::session_add_input(*session_, *input.input);

    output_ = platform::video_output_create();
    platform::video_output_set_always_discards_late_video_frames(*output_, true);
    platform::video_output_set_video_settings(*output_, output_pixel_format(mode.format),
                                              mode.width, mode.height);
    queue_ = platform::queue_create(kCaptureQueueLabel);
    platform::video_output_set_sample_buffer_delegate(*output_, &peer, queue_.get());
    if (!platform::session_can_add_output(*session_, *output_))
        throw std::runtime_error(kOutputRefusedMessage);
    platform::session_add_output(*session_, *output_);

    // With the input in the session, so that nothing the session does to
    // its inputs comes after.
    platform::camera_set_active_format(camera, *chosen.format);
    const platform::Time frame_duration = platform::range_min_frame_duration(*chosen.range);
    apply_frame_duration(camera, frame_duration);
    configuration.commit();

    RunningSession running(*session_, *output_, *queue_, on_abandon);
    // startRunning reports a failure only by posting a runtime error, which
    // may come after it returned: hence the check that it runs too.
    if (const std::optional<std::string> error = watch_->end_start())
        throw std::runtime_error(kStartFailedMessage + *error);
    if (!platform::session_is_running(*session_)) throw std::runtime_error(kNotRunningMessage);
    // Once more now that it runs, as start always has done; under the lock
    // held since, this repeats what the session kept.
    apply_frame_duration(camera, frame_duration);
    lock.unlock();
    running.keep();
}

StartedSession::~StartedSession() {
    observation_.reset();
    stop_session(*session_, *output_, *queue_);
}

}  // namespace uvc
