#include "macos/capture_delegate.h"

#include <limits>
#include <new>
#include <utility>

#include "macos/format_tables.h"

namespace uvc {

namespace {

// A delivered pixel buffer as a consumer keeps it: a CVPixelBufferRef with a
// retain of the consumer's own. The simulated platform's buffers stand in
// for CoreVideo's and go by the same name.
constexpr NativeBufferKind kPixelBufferKind{
    "CVPixelBufferRef", &platform::pixel_buffer_retain, &platform::pixel_buffer_release};

}  // namespace

std::shared_ptr<CaptureDelegate> CaptureDelegate::create(
    std::shared_ptr<FrameSlot> slot, std::shared_ptr<const ConnectionCallbacks> callbacks) {
    std::shared_ptr<CaptureDelegate> delegate(
        new CaptureDelegate(std::move(slot), std::move(callbacks)));
    delegate->peer_ = platform::delegate_peer_create(delegate);
    return delegate;
}

void CaptureDelegate::report(ConnectionCallbacks::Kind kind) const {
    // The callback's own share: replacing it meanwhile does not destroy it
    // under this call.
    if (std::shared_ptr<const DeviceCallback> callback = callbacks_->get(kind)) (*callback)();
}

void CaptureDelegate::listen(std::weak_ptr<ConnectionListener> listener) {
    std::lock_guard lock(listener_mutex_);
    listener_.swap(listener);
}

std::shared_ptr<ConnectionListener> CaptureDelegate::listener() const {
    std::lock_guard lock(listener_mutex_);
    return listener_.lock();
}

void CaptureDelegate::handle_device_connected(const platform::CameraRef& camera) const {
    if (auto capture = listener()) capture->camera_connected(camera);
}

void CaptureDelegate::handle_device_disconnected(const platform::CameraRef& camera) const {
    if (auto capture = listener()) capture->camera_disconnected(camera);
}

void CaptureDelegate::report_lost() const {
    slot_->mark_absent();  // waiters learn of it before the callback runs
    report(ConnectionCallbacks::Kind::Disconnected);
}

void CaptureDelegate::report_back() const {
    report(ConnectionCallbacks::Kind::Connected);
}

void CaptureDelegate::capture_dropped() noexcept {
    next_sequence_.fetch_add(1, std::memory_order_relaxed);
    slot_->count_dropped(1);
}

void release_locked_pixel_buffer(void* pixel_buffer) noexcept {
    platform::pixel_buffer_unlock_read_only(pixel_buffer);
    platform::pixel_buffer_release(pixel_buffer);
}

uint64_t timestamp_microseconds(double seconds) noexcept {
    const double micros = seconds * 1'000'000.0;
    if (!(micros > 0.0)) return 0;  // negative, zero or NaN
    constexpr double limit = 18446744073709551616.0;  // 2^64
    if (micros >= limit) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(micros);
}

void CaptureDelegate::capture_output(platform::SampleBuffer& sample) noexcept {
    platform::PixelBuffer buffer = platform::sample_buffer_image_buffer(sample);
    if (!buffer) return;

    if (!platform::pixel_buffer_lock_read_only(buffer)) {
        capture_dropped();  // its planes cannot be read
        return;
    }
    const size_t width = platform::pixel_buffer_width(buffer);
    const size_t height = platform::pixel_buffer_height(buffer);
    const uint32_t pixel_format = platform::pixel_buffer_pixel_format(buffer);
    platform::pixel_buffer_retain(buffer);

    const std::optional<DeliveredLayout> layout = delivered_layout(pixel_format);
    if (!layout) {
        release_locked_pixel_buffer(buffer);
        return;
    }

    std::shared_ptr<Frame> frame;
    try {
        frame = std::make_shared<Frame>(static_cast<uint32_t>(width),
                                        static_cast<uint32_t>(height), layout->format);
    } catch (const std::bad_alloc&) {
        release_locked_pixel_buffer(buffer);
        return;
    }
    frame->set_native_buffer(buffer, &release_locked_pixel_buffer, kPixelBufferKind);

    if (layout->bi_planar) {
        frame->set_nv12_planes(platform::pixel_buffer_base_address_of_plane(buffer, 0),
                               platform::pixel_buffer_bytes_per_row_of_plane(buffer, 0),
                               platform::pixel_buffer_base_address_of_plane(buffer, 1),
                               platform::pixel_buffer_bytes_per_row_of_plane(buffer, 1));
    } else {
        frame->set_packed_plane(platform::pixel_buffer_base_address(buffer),
                                platform::pixel_buffer_bytes_per_row(buffer));
    }
    frame->set_timestamp(timestamp_microseconds(
        platform::time_seconds(platform::sample_buffer_presentation_time(sample))));
    frame->set_sequence(next_sequence_.fetch_add(1, std::memory_order_relaxed));
    if (is_ycbcr(layout->format))
        frame->set_color({layout->range, matrix_for_attachment(
                                             platform::pixel_buffer_ycbcr_matrix(buffer), height)});

    slot_->put(std::move(frame));  // a frame nobody took is destroyed here
}

}  // namespace uvc
