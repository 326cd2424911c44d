// The Device of a V4L2 capture node.
#pragma once

#include <memory>
#include <string>

#include "model/capturing_device.h"
#include "v4l2/buffer_frame.h"
#include "v4l2/camera_identity.h"
#include "v4l2/capture_loop.h"
#include "v4l2/controls.h"
#include "v4l2/errors.h"

namespace uvc {

class DeviceV4L2 final : public CapturingDevice<v4l2::LentBuffer> {
public:
    // key: how its camera is found, wherever its node is numbered now.
    DeviceV4L2(const DeviceInfo& info, v4l2::CameraKey key)
        : CapturingDevice(info), key_(std::move(key)) {}
    ~DeviceV4L2() override { close(); }

    std::vector<FormatInfo> get_supported_formats() override;

    // Each on a handle of its own on the node the camera has now: no stream
    // needed.
    std::vector<Control> controls() override;
    int64_t get_control(const std::string& name) override;
    void set_control(const std::string& name, int64_t value) override;

private:
    void begin_capture(uint32_t width, uint32_t height, uint32_t fps, Format capture_format,
                       std::optional<Format> output_format) override;
    void end_capture() noexcept override;
    // Stopping would join a thread that only the parent has.
    void leave_behind_in_child() noexcept override { new auto(std::move(loop_)); }
    // Decoded here, on the taker's thread, so that frames nobody takes cost
    // nothing.
    std::shared_ptr<Frame> frame_from(std::shared_ptr<v4l2::LentBuffer> buffer) override {
        return v4l2::taken_frame(std::move(buffer), jpeg_output_.load(std::memory_order_relaxed),
                                 taking_counts_);
    }
    void add_taking_counts(CaptureStats& counts) noexcept override;

    // Calls fn with the node the camera has now, which may have moved since
    // the listing. Throws "Camera … is not connected" when it is not there,
    // also when it goes while fn works on it: in the moment after an unplug
    // the kernel may still list a node that can no longer be opened.
    template <typename Fn>
    auto on_camera(Fn&& fn) const {
        const std::string node = current_node();
        try {
            return fn(node);
        } catch (const v4l2::CameraError& error) {
            if (!v4l2::camera_gone(error.error)) throw;
            v4l2::throw_not_connected(info().name, info().unique_id);
        }
    }
    std::string current_node() const;

    const v4l2::CameraKey key_;
    v4l2::TakingCounts taking_counts_;
    // What Motion-JPEG frames are taken as: decoded to this format, or MJPEG
    // (undecoded). Set before capture begins; read by takers.
    std::atomic<Format> jpeg_output_{Format::RGB};
    std::shared_ptr<v4l2::CaptureLoop> loop_;  // also after it gave up, until stop or start
    // Set after each control set: the capture reads the colour encoding again.
    const std::shared_ptr<std::atomic<bool>> recheck_color_ = std::make_shared<std::atomic<bool>>(false);
    // The current stream's buffers, as it tells them (it may add some).
    const std::shared_ptr<std::atomic<uint64_t>> buffer_count_ =
        std::make_shared<std::atomic<uint64_t>>(0);
};

}  // namespace uvc
