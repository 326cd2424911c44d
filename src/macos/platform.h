// The capture services of the platform, as the backend uses them.
//
// Every algorithm lives in the backend; an implementation of this header only
// translates each call to the platform (AVFoundation on Apple systems, the
// simulated platform elsewhere). Platform objects are reference-counted
// handles; a platform exception surfaces as PlatformException.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace uvc {
class CaptureDelegate;
}

namespace uvc::platform {

// A platform exception (NSException): its name and reason.
class PlatformException : public std::exception {
public:
    PlatformException(std::string name, std::string reason)
        : name_(std::move(name)), reason_(std::move(reason)) {}
    const std::string& name() const noexcept { return name_; }
    const std::string& reason() const noexcept { return reason_; }
    const char* what() const noexcept override { return reason_.c_str(); }

private:
    std::string name_;
    std::string reason_;
};

// CMTime.
struct Time {
    int64_t value = 0;
    int32_t timescale = 0;
    uint32_t flags = 0;
    int64_t epoch = 0;
};
inline constexpr uint32_t kTimeValid = 1;
double time_seconds(const Time& time);  // CMTimeGetSeconds

struct Camera;          // AVCaptureDevice
struct CameraFormat;    // AVCaptureDeviceFormat
struct FrameRateRange;  // AVFrameRateRange
struct Session;         // AVCaptureSession
struct DeviceInput;     // AVCaptureDeviceInput
struct VideoOutput;     // AVCaptureVideoDataOutput
struct Queue;           // dispatch_queue_t
struct DelegatePeer;    // UVCCaptureDelegate: the platform object of a CaptureDelegate
struct SampleBuffer;    // CMSampleBufferRef, borrowed for one delivery
using PixelBuffer = void*;  // CVPixelBufferRef

using CameraRef = std::shared_ptr<Camera>;
using CameraFormatRef = std::shared_ptr<CameraFormat>;
using FrameRateRangeRef = std::shared_ptr<FrameRateRange>;
using SessionRef = std::shared_ptr<Session>;
using DeviceInputRef = std::shared_ptr<DeviceInput>;
using VideoOutputRef = std::shared_ptr<VideoOutput>;
using QueueRef = std::shared_ptr<Queue>;
using DelegatePeerRef = std::shared_ptr<DelegatePeer>;

enum class DeviceType { BuiltInWideAngleCamera, External };
enum class Notification { WasConnected, WasDisconnected };

// Scope of an autorelease pool; every backend operation that creates platform
// objects runs inside one.
class AutoreleasePool {
public:
    AutoreleasePool();
    ~AutoreleasePool();
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

private:
    void* token_;
};

// Discovery: the devices of a discovery session for video, any position.
std::vector<CameraRef> discover_cameras(const std::vector<DeviceType>& device_types);

// Camera access for video (AVAuthorizationStatus).
enum class CameraAccess { NotDetermined, Restricted, Denied, Authorized };
CameraAccess camera_access();  // authorizationStatusForMediaType:
// requestAccessForMediaType:completionHandler:. The completion runs once, on
// any thread, possibly after a long while (the user answers a dialog) or
// never.
void request_camera_access(std::function<void(bool granted)> completion);

// Camera.
std::string camera_localized_name(const Camera& camera);
std::string camera_unique_id(const Camera& camera);
// Whether both stand for the same platform object. A camera that is
// unplugged and plugged in again comes back as another object.
bool camera_same(const Camera& a, const Camera& b);
std::vector<CameraFormatRef> camera_formats(const Camera& camera);
struct LockResult {
    bool locked = false;
    std::optional<std::string> error;  // localizedDescription of a non-nil error
};
LockResult camera_lock_for_configuration(Camera& camera);
void camera_unlock_for_configuration(Camera& camera);
void camera_set_active_format(Camera& camera, const CameraFormat& format);
void camera_set_active_video_min_frame_duration(Camera& camera, const Time& duration);
void camera_set_active_video_max_frame_duration(Camera& camera, const Time& duration);

// Exposure, focus and white-balance modes: AVCaptureExposureMode,
// AVCaptureFocusMode and AVCaptureWhiteBalanceMode share these values
// (locked; automatic: adjust once, then locked; continuous).
enum class ModeKind { Exposure, Focus, WhiteBalance };
enum class AutomationMode { Locked = 0, Automatic = 1, Continuous = 2 };
// is…ModeSupported:
bool camera_is_mode_supported(const Camera& camera, ModeKind kind, AutomationMode mode);
// exposureMode, focusMode, whiteBalanceMode; a mode outside the three (a
// custom exposure) reads as Locked.
AutomationMode camera_mode(const Camera& camera, ModeKind kind);
// setExposureMode:, setFocusMode:, setWhiteBalanceMode:. The platform raises
// without the configuration lock or for an unsupported mode.
void camera_set_mode(Camera& camera, ModeKind kind, AutomationMode mode);

// Picture adjustments the platform offers beyond those modes: none on
// AVFoundation; brightness on the simulated platform, whose picture it shifts.
struct Adjustment {
    std::string name;
    int64_t minimum = 0;
    int64_t maximum = 0;
    int64_t step = 1;
    int64_t default_value = 0;
    int64_t value = 0;
};
std::vector<Adjustment> camera_adjustments(const Camera& camera);
// Needs the configuration lock, as the modes do.
void camera_set_adjustment(Camera& camera, const std::string& name, int64_t value);

// Camera format (through its formatDescription) and its frame-rate ranges.
struct Dimensions {
    int32_t width = 0;
    int32_t height = 0;
};
Dimensions format_dimensions(const CameraFormat& format);
uint32_t format_media_subtype(const CameraFormat& format);
std::vector<FrameRateRangeRef> format_frame_rate_ranges(const CameraFormat& format);
double range_min_frame_rate(const FrameRateRange& range);
double range_max_frame_rate(const FrameRateRange& range);
Time range_min_frame_duration(const FrameRateRange& range);

// Capture session.
SessionRef session_create();
void session_begin_configuration(Session& session);
void session_commit_configuration(Session& session);
bool session_can_add_input(Session& session, DeviceInput& input);
void session_add_input(Session& session, DeviceInput& input);
bool session_can_add_output(Session& session, VideoOutput& output);
void session_add_output(Session& session, VideoOutput& output);
void session_start_running(Session& session);
// No new delivery starts after this returns; one already started may still run.
void session_stop_running(Session& session);
bool session_is_running(Session& session);  // isRunning

// The session's own notifications: AVCaptureSessionRuntimeErrorNotification
// (with the localizedDescription of its AVCaptureSessionErrorKey error, if
// any), ...WasInterruptedNotification, ...InterruptionEndedNotification and
// ...DidStartRunningNotification. The handler runs on the posting thread,
// which may be the one calling startRunning.
enum class SessionEvent { RuntimeError, WasInterrupted, InterruptionEnded, DidStartRunning };
using SessionEventHandler =
    std::function<void(SessionEvent event, const std::optional<std::string>& error)>;
struct SessionObservation;  // observes until its last reference goes
using SessionObservationRef = std::shared_ptr<SessionObservation>;
SessionObservationRef session_observe(Session& session, SessionEventHandler handler);

// Device input: the input, or the localizedDescription of the error. Both
// may be empty: deviceInputWithDevice:error: can return nil without an error.
struct DeviceInputResult {
    DeviceInputRef input;
    std::optional<std::string> error;
};
DeviceInputResult device_input_create(Camera& camera);

// Video data output.
VideoOutputRef video_output_create();
void video_output_set_always_discards_late_video_frames(VideoOutput& output, bool discard);
void video_output_set_video_settings(VideoOutput& output, uint32_t pixel_format,
                                     uint32_t width, uint32_t height);
// A null peer detaches the delegate.
void video_output_set_sample_buffer_delegate(VideoOutput& output, DelegatePeer* peer,
                                             Queue* queue);

// Serial dispatch queue.
QueueRef queue_create(const char* label);
// Waits until everything submitted to the queue so far has finished. Returns
// at once when called on the queue itself.
void queue_drain(Queue& queue);

// The platform object that stands for a CaptureDelegate. It forwards sample
// buffers and notifications to the delegate while the delegate lives, and
// never keeps it alive beyond the forwarded call.
DelegatePeerRef delegate_peer_create(const std::weak_ptr<CaptureDelegate>& delegate);

// Notification center (default center); the peer's handler for the
// notification is handleDeviceConnected: or handleDeviceDisconnected:, and
// it hands the delegate the notification's camera. A null object observes
// the notification for every camera.
void notification_add_observer(DelegatePeer& peer, Notification name, Camera* object);
void notification_remove_observer(DelegatePeer& peer, Notification name, Camera* object);

// Sample buffer.
PixelBuffer sample_buffer_image_buffer(SampleBuffer& sample);  // null when there is none
Time sample_buffer_presentation_time(SampleBuffer& sample);

// Pixel buffer (CoreVideo). These never throw and may run on any thread.
// Locking answers whether the buffer is locked (kCVReturnSuccess).
bool pixel_buffer_lock_read_only(PixelBuffer buffer) noexcept;
void pixel_buffer_unlock_read_only(PixelBuffer buffer) noexcept;
void pixel_buffer_retain(PixelBuffer buffer) noexcept;
void pixel_buffer_release(PixelBuffer buffer) noexcept;
size_t pixel_buffer_width(PixelBuffer buffer) noexcept;
size_t pixel_buffer_height(PixelBuffer buffer) noexcept;
uint32_t pixel_buffer_pixel_format(PixelBuffer buffer) noexcept;
uint8_t* pixel_buffer_base_address(PixelBuffer buffer) noexcept;
size_t pixel_buffer_bytes_per_row(PixelBuffer buffer) noexcept;
uint8_t* pixel_buffer_base_address_of_plane(PixelBuffer buffer, size_t plane) noexcept;
size_t pixel_buffer_bytes_per_row_of_plane(PixelBuffer buffer, size_t plane) noexcept;
// The buffer's Y'CbCr matrix attachment (kCVImageBufferYCbCrMatrixKey).
enum class YCbCrMatrix { Absent, ITU_R_601_4, ITU_R_709_2, ITU_R_2020, SMPTE_240M_1995, Other };
YCbCrMatrix pixel_buffer_ycbcr_matrix(PixelBuffer buffer) noexcept;

}  // namespace uvc::platform
