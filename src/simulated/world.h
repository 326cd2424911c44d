// Control surface of the simulated platform: the cameras it offers, the
// failures it injects and what it recorded of the backend's calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "macos/platform.h"

namespace uvc::sim {

struct RangeSetup {
    double min_frame_rate = 0;
    double max_frame_rate = 0;
    platform::Time min_frame_duration;
};
// A range whose shortest frame duration is one frame at max_frame_rate.
RangeSetup rate_range(double min_frame_rate, double max_frame_rate);

struct FormatSetup {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t media_subtype = 0;
    std::vector<RangeSetup> ranges;
};

// Bit (1 << mode) for each platform::AutomationMode a camera offers.
inline constexpr unsigned kAllModes = 0b111;

struct CameraSetup {
    std::string name;
    std::string unique_id;
    platform::DeviceType type = platform::DeviceType::External;
    std::vector<FormatSetup> formats;
    // Exposure, focus and white balance (by platform::ModeKind); each camera
    // starts in the continuous mode where it offers it.
    std::array<unsigned, 3> supported_modes = {kAllModes, kAllModes, kAllModes};
};

// The simulated picture's brightness adjustment: 0 to 255, 128 leaves the
// picture as it is, each step above or below adds or takes one from every
// colour component.
inline constexpr int64_t kDefaultBrightness = 128;

// "Simulated Camera", the camera of the default world.
CameraSetup default_camera();

// Empties the world, or gives it just the default camera; clears every
// injected failure and turns the frame pump on.
void reset_world(bool with_default_camera);
// Inserts at position (the end when absent or past the end). Throws
// std::invalid_argument for a format size no pixel buffer can have.
void add_camera(CameraSetup setup, std::optional<size_t> position = std::nullopt);
bool remove_camera(const std::string& unique_id);
bool move_camera(const std::string& unique_id, size_t position);
// Which modes of one kind the camera offers from now on (bits as in
// CameraSetup); false when there is no such camera.
bool set_supported_modes(const std::string& unique_id, platform::ModeKind kind, unsigned modes);

// Platform operations that can be made to raise a platform exception.
enum class Op {
    DiscoverCameras,
    SessionCreate,
    BeginConfiguration,
    CommitConfiguration,
    LockForConfiguration,
    UnlockForConfiguration,
    Formats,
    SetActiveFormat,
    SetActiveVideoMinFrameDuration,
    SetActiveVideoMaxFrameDuration,
    DeviceInputCreate,
    CanAddInput,
    AddInput,
    VideoOutputCreate,
    SetAlwaysDiscardsLateVideoFrames,
    SetVideoSettings,
    SetSampleBufferDelegate,
    CanAddOutput,
    AddOutput,
    AddObserver,
    StartRunning,
    SetExposureMode,
    SetFocusMode,
    SetWhiteBalanceMode,
    SetAdjustment,
};
// The platform's name of each operation ("startRunning", "lockForConfiguration:", ...).
std::string_view op_name(Op op);
std::optional<Op> op_named(std::string_view name);
const std::vector<Op>& all_ops();

// The next call of op after skip calls raises a platform exception.
void inject_exception(Op op, std::string name, std::string reason, unsigned skip = 0);
// The next lockForConfiguration: after skip successful ones fails: it answers
// NO with an error of this description, or, without one, NO and no error.
void fail_lock(std::optional<std::string> description, unsigned skip = 0);
// The next device input cannot be created and reports an error with this
// description; without one, the input is nil and no error is reported.
void fail_device_input(std::optional<std::string> description);
// canAddInput: / canAddOutput: answer no while set.
void refuse_add_input(bool refuse);
void refuse_add_output(bool refuse);

// Platform calls a test can hold a caller in, to see what other threads can
// do while a call of the backend is in progress.
enum class HoldPoint { DiscoverCameras, Formats, StartRunning, StopRunning };
// "discoverySessionWithDeviceTypes:mediaType:position:", "formats",
// "startRunning", "stopRunning".
std::optional<HoldPoint> hold_point_named(std::string_view name);
// The next call that reaches point waits there until release_held_call().
void hold_next_call(HoldPoint point);
// Whether a call is waiting at its hold point now.
bool call_held();
void release_held_call();

// The next startRunning fails as the platform reports it: the session does
// not run, and a runtime error with this description is posted.
void fail_start_running(std::string description);

// Clears the injected failures and any hold, releasing a held call.
void clear_faults();

// Camera access: what authorizationStatusForMediaType: answers, and how the
// user answers requestAccessForMediaType: (none: never), on a thread of its
// own; an answer decides the status. Sessions capture nothing without access.
void set_camera_access(platform::CameraAccess access, std::optional<bool> answer = std::nullopt);
platform::CameraAccess camera_access_now();
size_t camera_access_requests();
// Capture sessions ever created.
size_t sessions_created();

struct CameraState {
    int lock_balance = 0;                      // locks minus unlocks
    std::optional<size_t> active_format;       // position in the camera's formats
    std::optional<platform::Time> active_min_frame_duration;
    std::optional<platform::Time> active_max_frame_duration;
    size_t observers = 0;                      // observer registrations for this camera
    size_t running_sessions = 0;
    uint32_t output_pixel_format = 0;          // of the running session's output
    uint32_t output_width = 0;
    uint32_t output_height = 0;
    uint64_t frames_delivered = 0;
    uint64_t frames_dropped_late = 0;          // the queue was busy, or memory short
    std::array<platform::AutomationMode, 3> modes{};  // by platform::ModeKind
    int64_t brightness = kDefaultBrightness;
};
std::optional<CameraState> camera_state(const std::string& unique_id);

// Posts a connection notification for the camera with this id (present or
// removed) on the calling thread; observers run synchronously.
bool post_notification(const std::string& unique_id, platform::Notification name);

// The camera is unplugged: it leaves the list, its object delivers nothing
// from now on and never comes back, and WasDisconnected is posted with it.
bool unplug_camera(const std::string& unique_id);
// The unplugged camera is plugged in again: a new object with the same
// unique id and formats joins the list, and WasConnected is posted with it.
bool replug_camera(const std::string& unique_id);

// Session notifications for the running session of the camera, posted on the
// calling thread. A runtime error stops the session; an interruption pauses
// its delivery until the interruption ends.
bool post_session_runtime_error(const std::string& unique_id, const std::string& description);
bool interrupt_session(const std::string& unique_id);
bool end_session_interruption(const std::string& unique_id);

// While off, running sessions deliver nothing of their own.
void set_pump_enabled(bool enabled);

struct SampleSetup {
    std::optional<uint32_t> pixel_format;  // none: a sample buffer without a pixel buffer
    double presentation_seconds = 0;       // NaN and infinities allowed
    uint32_t width = 0;                    // 0: the output's size
    uint32_t height = 0;
    uint64_t picture_frame = 0;            // position of the moving element
    platform::YCbCrMatrix ycbcr_matrix = platform::YCbCrMatrix::ITU_R_601_4;  // the picture's
};
// The attachment value named "ITU_R_601_4", "ITU_R_709_2", "ITU_R_2020" or
// "SMPTE_240M_1995" (as the platform's constants read), or none. Throws
// std::invalid_argument for any other name.
platform::YCbCrMatrix ycbcr_matrix_named(const std::optional<std::string>& name);

// A presentation time of that many seconds, in nanoseconds; NaN gives an
// invalid time and magnitudes beyond the range give the infinities.
platform::Time time_from_seconds(double seconds);

// Delivers one sample buffer on the delivery queue of the camera's running
// session and waits until the delegate has returned. False when no session
// of that camera runs with a delegate.
bool deliver_sample(const std::string& unique_id, const SampleSetup& sample);
// Reports one dropped frame to the delegate, as captureOutput:didDropSampleBuffer:
// does, on the delivery queue, and waits until it has returned. False as for
// deliver_sample.
bool deliver_drop(const std::string& unique_id);

size_t live_sessions();
// Object-creating platform calls made outside any autorelease pool.
size_t calls_outside_autorelease_pool();

}  // namespace uvc::sim
