#include "v4l2/device_v4l2.h"

#include <errno.h>

#include <stdexcept>

#include "v4l2/buffer_frame.h"
#include "v4l2/controls.h"
#include "v4l2/discovery.h"
#include "v4l2/enumeration.h"
#include "v4l2/errors.h"
#include "v4l2/pixel_formats.h"
#include "v4l2/stream.h"

namespace uvc {

namespace {

// Raw captures are handed over as they are; a compressed one is decoded to RGB.
void check_output_format(Format capture_format, std::optional<Format> output_format) {
    if (!output_format) return;
    const Format delivered = v4l2::is_compressed(capture_format) ? Format::RGB : capture_format;
    if (*output_format == delivered) return;
    throw std::runtime_error("Unsupported output format: " +
                             std::string(short_name(*output_format)) + " from " +
                             std::string(short_name(capture_format)) + " capture");
}

}  // namespace

DeviceV4L2::DeviceV4L2(const DeviceInfo& info, v4l2::CameraKey key)
    : info_(info), key_(std::move(key)) {
    slot_->close();  // opened by each start
}

DeviceV4L2::~DeviceV4L2() {
    if (!inherited()) {
        stop();
        return;
    }
    // Left behind on purpose: stopping would join a thread that only the
    // parent has, and the slot's lock may have been held there at fork.
    new auto(std::move(loop_));
    new auto(slot_);
}

std::string DeviceV4L2::current_node() const {
    const std::optional<v4l2::CaptureNode> node = v4l2::find_camera(key_);
    if (!node) v4l2::throw_not_connected(info_.name, info_.unique_id);
    return node->path;
}

void DeviceV4L2::start(uint32_t width, uint32_t height, uint32_t fps, Format capture_format,
                       std::optional<Format> output_format) {
    if (inherited()) throw std::runtime_error(kOpenedBeforeForkMessage);
    std::lock_guard lifecycle(lifecycle_mutex_);
    if (running_->load(std::memory_order_acquire)) return;
    check_output_format(capture_format, output_format);
    if (loop_) {  // a capture thread that gave up
        loop_->stop();
        loop_.reset();
    }
    const v4l2::CaptureRequest request{width, height, fps, capture_format};
    std::shared_ptr<v4l2::CaptureStream> stream = v4l2::start_stream(current_node(), request);
    slot_->open();
    decode_counts_.damaged.store(0, std::memory_order_relaxed);
    decode_counts_.warned.store(0, std::memory_order_relaxed);
    try {
        loop_ = v4l2::CaptureLoop::launch(
            {std::move(stream), key_, request, slot_, callbacks_, running_});
    } catch (...) {
        slot_->close();
        throw;
    }
    running_->store(true, std::memory_order_release);
}

void DeviceV4L2::stop() {
    if (inherited()) return;
    std::lock_guard lifecycle(lifecycle_mutex_);
    if (!loop_) return;
    loop_->stop();
    loop_.reset();
    running_->store(false, std::memory_order_release);
    slot_->close();
}

std::shared_ptr<Frame> DeviceV4L2::get_frame() {
    if (inherited()) return nullptr;
    std::shared_ptr<v4l2::LentBuffer> buffer = slot_->take();
    if (!buffer) return nullptr;
    // Decoded here, on the taker's thread, so that frames nobody takes cost
    // nothing.
    return v4l2::taken_frame(std::move(buffer), decode_counts_);
}

std::shared_ptr<Frame> DeviceV4L2::wait_frame(std::optional<std::chrono::nanoseconds> timeout,
                                              const WaitAbandon& abandon) {
    if (inherited()) return nullptr;
    const uint64_t ticket = slot_->ticket();
    const auto deadline = deadline_after(timeout);
    // A Motion-JPEG frame that cannot be decoded is no frame: wait on.
    while (std::shared_ptr<v4l2::LentBuffer> buffer = slot_->wait_take(ticket, deadline, abandon))
        if (std::shared_ptr<Frame> frame = v4l2::taken_frame(std::move(buffer), decode_counts_))
            return frame;
    return nullptr;
}

CaptureStats DeviceV4L2::stats() {
    if (inherited()) return {};
    CaptureStats stats = slot_->counts();
    stats.damaged = damaged_frames();
    stats.warnings = frames_with_warnings();
    return stats;
}

std::vector<FormatInfo> DeviceV4L2::get_supported_formats() {
    const std::string node = current_node();
    v4l2::UniqueFd fd = v4l2::open_node(node);
    if (!fd) v4l2::throw_open_error(node, errno);
    return v4l2::listed_modes(fd.get(), node);
}

void DeviceV4L2::set_on_connected(DeviceCallback callback) {
    callbacks_->set(ConnectionCallbacks::Kind::Connected, std::move(callback));
}

void DeviceV4L2::set_on_disconnected(DeviceCallback callback) {
    callbacks_->set(ConnectionCallbacks::Kind::Disconnected, std::move(callback));
}

// A handle of their own on the node the camera has now: no stream needed.
std::vector<Control> DeviceV4L2::controls() { return v4l2::list_controls(current_node()); }

int64_t DeviceV4L2::get_control(const std::string& name) {
    return v4l2::read_control(current_node(), name);
}

void DeviceV4L2::set_control(const std::string& name, int64_t value) {
    v4l2::write_control(current_node(), name, value);
}

}  // namespace uvc
