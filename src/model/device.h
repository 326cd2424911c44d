// The platform-neutral handle of one opened camera and the two entry points
// that a backend supplies. Every backend (AVFoundation or its simulated
// platform, V4L2) meets the contract written beside each operation.
//
// Threads: the operations are called from any number of Python threads at
// once (free-threaded interpreter, no GIL); frames are produced on a thread
// of the backend's (a delivery queue, a capture thread) and connection
// callbacks run on a thread of the platform's or the backend's, never on the
// caller's. The Python binding holds the Device object's lock around start,
// stop, get_frame and get_supported_formats (and the control calls); the
// devices nevertheless serialise start, stop and destruction themselves
// (model/capturing_device.h), since leaving a `with` block stops without that
// lock.
//
// Errors: std::runtime_error with a message that says what happened (the
// binding turns it into RuntimeError with the same text); std::bad_alloc
// when memory runs out. No error codes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/capture_stats.h"
#include "model/control.h"
#include "model/format.h"
#include "model/frame.h"
#include "model/frame_slot.h"
#include "model/frame_source.h"
#include "model/reader.h"

namespace uvc {

using DeviceCallback = std::function<void()>;

class Device : public FrameSource {
public:
    // Does what stop() does first. Runs on whichever thread drops the last
    // holder; frames handed out before stay valid.
    virtual ~Device() = default;

    // Configures the camera for exactly width x height in a pixel format that
    // belongs to capture_format, at a frame rate selected by fps, and begins
    // delivering frames into the newest-frame slot.
    //   fps selects among the camera's rates: one within half a frame per
    //   second of fps (AVFoundation: the narrowest covering range, run at its
    //   highest rate; V4L2: the closest discrete interval, or 1/fps inside a
    //   stepwise range).
    //   output_format: AVFoundation ignores it; V4L2 accepts None or the
    //   capture format, and for MJPEG None or RGB (frames are decoded to RGB
    //   when taken), BGR, RGBA (bytes B,G,R,A), GRAY8 (luma alone) or MJPEG
    //   (each frame's JPEG as the camera sent it).
    // Idempotent: on a running device it returns at once and changes nothing,
    // even when asked for another mode.
    // Throws "Unsupported format: WxH@F NAME" when no camera mode matches
    // (also when a driver would use another size), and the backend's own
    // messages: AVFoundation "Failed to lock device: …", "Failed to create
    // device input: …", "AVFoundation exception: …"; V4L2 a permission
    // message naming the node and the 'video' group, "Camera … is in use by
    // another program", "<VIDIOC_REQUEST> failed on <node>: <strerror>",
    // "Camera NAME (UNIQUE_ID) is not connected" when the device's own camera
    // is gone (it never opens another), and the system's reason when file
    // descriptors run out or hot-plug events cannot be watched.
    // A failed start leaves the device stopped with nothing held (V4L2: the
    // node closed, no buffer mapped, no thread).
    // Any thread; serialised with stop and destruction.
    virtual void start(uint32_t width, uint32_t height, uint32_t fps, Format capture_format,
                       std::optional<Format> output_format) = 0;

    // Ends capture and drops the waiting frame; the device can be started
    // again. Idempotent: does nothing on a stopped device. Never throws.
    // Returns promptly also while the camera is unplugged. After it returns
    // no frame is delivered and no connection callback starts; one already
    // running may finish. Any thread, including a connection callback's.
    virtual void stop() = 0;

    // Never waits: moves the newest frame delivered since the previous call
    // out of the slot, or returns empty. Frames are never queued; one not
    // taken before the next arrives is dropped. Any thread, at any time,
    // also while frames are being delivered. Does not throw (V4L2: a damaged
    // Motion-JPEG frame is dropped and empty returned).
    std::shared_ptr<Frame> get_frame() override = 0;

    // Like get_frame, but waits for the next frame when none is waiting:
    // returns it, or empty when the timeout (none: no limit) passes, the
    // device is stopped (at once when it is not running), the camera is
    // unplugged during the wait, or abandon says so. A wait begun while the
    // camera is away waits for its frames like any other. Any number of
    // threads may wait; each frame goes to one of them, and stop() wakes
    // them all.
    std::shared_ptr<Frame> wait_frame(std::optional<std::chrono::nanoseconds> timeout,
                                      const WaitAbandon& abandon) override = 0;

    // A reader (model/reader.h) of every frame delivered from now on, keeping
    // the newest depth untaken ones; the device's own slot is unaffected.
    // Throws std::invalid_argument for a depth of 0. Any thread.
    virtual std::shared_ptr<Reader> reader(size_t depth) = 0;

    // Counts since the last start (kept after stop). Any thread; no throw.
    virtual CaptureStats stats() = 0;

    // True from a successful start until stop, also while the camera is
    // unplugged and capture is meant to resume. V4L2: False once the capture
    // thread cannot go on; it then reports the camera lost, and start() may
    // be called again. Any thread; no lock.
    bool is_running() const override = 0;

    // The descriptor the device was opened with. Any thread; no lock.
    virtual const DeviceInfo& info() const = 0;

    // One entry per capture mode the camera offers now, stopped or running.
    // V4L2 asks the driver afresh and may throw the permission, busy,
    // not-connected or ioctl messages of start.
    virtual std::vector<FormatInfo> get_supported_formats() = 0;

    // Install the function called when this camera is connected again or
    // disconnected, only while the device is running, on a thread that is
    // not the caller's (AVFoundation: the notification thread; V4L2: the
    // device's capture thread, once per unplug and once per resume). An empty
    // callback removes the installed one. V4L2: a callback may call stop().
    virtual void set_on_connected(DeviceCallback callback) = 0;
    virtual void set_on_disconnected(DeviceCallback callback) = 0;

    // --- camera controls (model/control.h) ---
    // Stopped or running, from any thread, also while another program streams
    // the camera (V4L2); setting a control never stops or disturbs capture.
    // The controls the camera offers now, with their current values.
    virtual std::vector<Control> controls() = 0;
    // Throws std::invalid_argument naming the control for an unknown name or
    // a button.
    virtual int64_t get_control(const std::string& name) = 0;
    // Throws std::invalid_argument naming the control (and its range or
    // entries) for an unknown name, a value out of range or off the step, an
    // index not in the menu, or a read-only control; std::runtime_error with
    // the platform's reason when the camera refuses the value.
    virtual void set_control(const std::string& name, int64_t value) = 0;
};

// One entry per camera present now, indexed 0, 1, … in the backend's order
// (AVFoundation: discovery order; V4L2: node number). Empty when there is
// none; does not throw for want of cameras (V4L2 throws the system's reason
// when file descriptors or memory run out). Any thread.
std::vector<DeviceInfo> list_devices_impl();

// Lists afresh and opens the camera at that position, stopped and without
// callbacks. Throws "Device index out of range" past the end (V4L2 also the
// permission message when the node may not be opened, and the system's
// reason when file descriptors run out). Any thread.
std::shared_ptr<Device> open_device_impl(unsigned int index);

// open_device_impl(info.index): name and unique_id are not consulted.
std::shared_ptr<Device> open_device_impl(const DeviceInfo& info);

}  // namespace uvc
