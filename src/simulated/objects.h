// The simulated platform's objects behind the seam's opaque handles.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "macos/capture_delegate.h"
#include "macos/platform.h"
#include "simulated/pixel_buffer.h"
#include "simulated/serial_queue.h"

namespace uvc::sim {
class Pump;
}

namespace uvc::platform {

struct FrameRateRange {
    double min_frame_rate;
    double max_frame_rate;
    Time min_frame_duration;
};

struct CameraFormat {
    int32_t width;
    int32_t height;
    uint32_t media_subtype;
    std::vector<FrameRateRangeRef> ranges;
    size_t position;
};

// Configuration fields are guarded by the world's mutex.
struct Camera : std::enable_shared_from_this<Camera> {
    std::string name;
    std::string unique_id;
    DeviceType type;
    std::vector<CameraFormatRef> formats;
    int lock_balance = 0;
    const CameraFormat* active_format = nullptr;
    std::optional<Time> active_min_frame_duration;
    std::optional<Time> active_max_frame_duration;
    // By ModeKind: the modes offered (bit 1 << AutomationMode) and the current one.
    std::array<unsigned, 3> supported_modes{};
    std::array<AutomationMode, 3> modes{};
    // Read by the frame pump without the world's mutex.
    std::atomic<int64_t> brightness{128};
    // Once false, never true again: a camera plugged in again is a new object.
    std::atomic<bool> connected{true};
    std::atomic<uint64_t> frames_delivered{0};
    std::atomic<uint64_t> frames_dropped_late{0};
};

// Must be owned by a shared_ptr, because session_add_input stores shared_from_this() from a plain
// reference.
struct DeviceInput : std::enable_shared_from_this<DeviceInput> {
    explicit DeviceInput(CameraRef camera) : camera(std::move(camera)) {}
    CameraRef camera;
};

struct Queue : std::enable_shared_from_this<Queue> {
    sim::SerialQueue queue;
};

struct VideoOutput : std::enable_shared_from_this<VideoOutput> {
    std::mutex mutex;
    bool discards_late_frames = false;
    uint32_t pixel_format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    DelegatePeerRef peer;
    QueueRef queue;
};

struct DelegatePeer : std::enable_shared_from_this<DelegatePeer> {
    explicit DelegatePeer(std::weak_ptr<CaptureDelegate> delegate) : delegate(std::move(delegate)) {}
    // Weak, so an output that holds this peer does not keep the delegate alive. A user has to
    // lock() it and handle null.
    std::weak_ptr<CaptureDelegate> delegate;
};

struct SampleBuffer {
    // A plain pointer without a retain of its own: whoever builds the sample keeps the buffer
    // alive while the sample is in use.
    sim::PixelBuffer* image = nullptr;
    Time presentation_time;
};

struct Session {
    std::mutex mutex;
    std::vector<DeviceInputRef> inputs;
    std::vector<VideoOutputRef> outputs;
    bool running = false;
    bool interrupted = false;  // running, but delivering nothing
    std::unique_ptr<sim::Pump> pump;
    ~Session();
};

struct SessionObservation {
    SessionObservation(const Session* session, SessionEventHandler handler)
        : session(session), handler(std::move(handler)) {}
    ~SessionObservation();  // withdraws it from the world
    const Session* session;
    const SessionEventHandler handler;
};

}  // namespace uvc::platform
