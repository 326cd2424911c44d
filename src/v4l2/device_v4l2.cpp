#include "v4l2/device_v4l2.h"

#include <errno.h>

#include <stdexcept>

#include "v4l2/buffer_frame.h"
#include "v4l2/capture_api.h"
#include "v4l2/discovery.h"
#include "v4l2/enumeration.h"
#include "v4l2/errors.h"
#include "v4l2/jpeg_decoder.h"
#include "v4l2/pixel_formats.h"
#include "v4l2/stream.h"

namespace uvc {

namespace {

std::string output_format_message(Format output_format, Format capture_format) {
    return "Unsupported output format: " + std::string(short_name(output_format)) + " from " +
           std::string(short_name(capture_format)) + " capture";
}

// Raw captures are handed over as they are. A compressed one is decoded to
// RGB (also for None), BGR, RGBA or GRAY8, or handed over as it came (MJPEG).
// Returns the format compressed frames are taken as.
Format jpeg_output_for(Format capture_format, std::optional<Format> output_format) {
    if (!v4l2::is_compressed(capture_format)) {
        if (output_format && *output_format != capture_format)
            throw std::runtime_error(output_format_message(*output_format, capture_format));
        return Format::RGB;
    }
    if (!output_format) return Format::RGB;
    if (*output_format == capture_format || v4l2::is_decoded_format(*output_format))
        return *output_format;
    throw std::runtime_error(output_format_message(*output_format, capture_format) +
                             " (MJPEG capture gives RGB, BGR, RGBA, GRAY8 or MJPEG)");
}

}  // namespace

std::string DeviceV4L2::current_node() const {
    const std::optional<v4l2::CaptureNode> node = v4l2::find_camera(key_);
    if (!node) v4l2::throw_not_connected(info().name, info().unique_id);
    return node->path;
}

void DeviceV4L2::begin_capture(uint32_t width, uint32_t height, uint32_t fps,
                               Format capture_format, std::optional<Format> output_format) {
    const Format jpeg_output = jpeg_output_for(capture_format, output_format);
    const v4l2::CaptureRequest request{width, height, fps, capture_format};
    std::shared_ptr<v4l2::CaptureStream> stream =
        on_camera([&](const std::string& node) { return v4l2::start_stream(node, request); });
    taking_counts_.reset();
    jpeg_output_.store(jpeg_output, std::memory_order_relaxed);
    loop_ = v4l2::CaptureLoop::launch(
        {std::move(stream), key_, request, slot_, callbacks_, running_, recheck_color_,
         buffer_count_});
    slot_->serve_with(loop_);
}

std::vector<Control> DeviceV4L2::controls() { return on_camera(v4l2::list_controls); }

int64_t DeviceV4L2::get_control(const std::string& name) {
    return on_camera([&](const std::string& node) { return v4l2::read_control(node, name); });
}

void DeviceV4L2::set_control(const std::string& name, int64_t value) {
    on_camera([&](const std::string& node) { v4l2::write_control(node, name, value); });
    // Some controls select how the driver encodes colour (vivid's do), and
    // not every driver says so with an event.
    recheck_color_->store(true, std::memory_order_release);
}

void DeviceV4L2::end_capture() noexcept {
    loop_->stop();
    loop_.reset();
}

void DeviceV4L2::add_taking_counts(CaptureStats& counts) noexcept {
    counts.damaged += taking_counts_.damaged.load(std::memory_order_relaxed);
    counts.warnings = taking_counts_.warned.load(std::memory_order_relaxed);
    counts.copied = taking_counts_.copied.load(std::memory_order_relaxed);
    counts.buffers = buffer_count_->load(std::memory_order_relaxed);
}

std::vector<FormatInfo> DeviceV4L2::get_supported_formats() {
    return on_camera([](const std::string& node) {
        v4l2::UniqueFd fd = v4l2::open_node(node);
        if (!fd) v4l2::throw_open_error(node, errno);
        return v4l2::listed_modes(fd.get(), node, v4l2::capture_type_of(fd.get()));
    });
}

}  // namespace uvc
