#include "model/frame.h"

#include <stdexcept>

namespace uvc {

namespace {

// pixel_bytes counts bytes; a pixel of one element has no third axis.
PlaneView strided_view(uint8_t* data, size_t rows, size_t columns, size_t stride,
                       size_t pixel_bytes, size_t element_bytes = 1) {
    PlaneView view;
    view.data = data;
    view.element_bytes = element_bytes;
    const size_t elements = pixel_bytes / element_bytes;
    view.shape = {rows, columns, elements};
    view.strides = {static_cast<int64_t>(stride), static_cast<int64_t>(pixel_bytes),
                    static_cast<int64_t>(element_bytes)};
    view.ndim = elements == 1 ? 2 : 3;
    return view;
}

// Only an RGB frame can show pixels of its own (to_rgb); a Motion-JPEG frame
// could not show them, so it gets none.
bool owns_pixels(uint32_t width, uint32_t height, Format format) noexcept {
    return format == Format::RGB && width != 0 && height != 0;
}

size_t rgb_row_bytes(uint32_t width) noexcept { return width * bytes_per_pixel(Format::RGB); }

}  // namespace

Frame::Frame(uint32_t width, uint32_t height, Format format)
    : width_(width), height_(height), format_(format) {
    if (owns_pixels(width, height, format))
        rgb_data_ = std::make_unique<uint8_t[]>(rgb_row_bytes(width) * height);  // zeroed
}

Frame::Frame(uint32_t width, uint32_t height, Format format, UnfilledPixels)
    : width_(width), height_(height), format_(format) {
    // new[] without () leaves the bytes unset, as make_unique_for_overwrite
    // would; the libc++ of Xcode before 15 has no make_unique_for_overwrite.
    if (owns_pixels(width, height, format))
        rgb_data_.reset(new uint8_t[rgb_row_bytes(width) * height]);
}

Frame::Frame(uint32_t width, uint32_t height, Format format, PixelsInBuffer)
    : width_(width), height_(height), format_(format) {}

Frame::~Frame() {
    if (native_buffer_ && native_release_) native_release_(native_buffer_);
}

void Frame::set_native_buffer(void* native_buffer, NativeRelease native_release,
                              const NativeBufferKind& kind) noexcept {
    native_buffer_ = native_buffer;
    native_release_ = native_release;
    native_kind_ = &kind;
}

std::optional<NativeBuffer> Frame::native_buffer() const noexcept {
    if (!native_buffer_) return std::nullopt;
    return NativeBuffer{native_buffer_, native_kind_};
}

void Frame::set_nv12_planes(uint8_t* y_plane, size_t y_stride, uint8_t* uv_plane,
                            size_t uv_stride) noexcept {
    y_plane_ = y_plane;
    y_stride_ = y_stride;
    uv_plane_ = uv_plane;
    uv_stride_ = uv_stride;
}

void Frame::set_packed_plane(uint8_t* packed_plane, size_t packed_stride) noexcept {
    packed_plane_ = packed_plane;
    packed_stride_ = packed_stride;
}

void Frame::set_compressed_image(uint8_t* image, size_t size) noexcept {
    compressed_image_ = image;
    compressed_size_ = size;
}

std::pair<PlaneView, PlaneView> Frame::to_nv12() const {
    if (format_ != Format::NV12) throw std::runtime_error("Frame is not NV12 format");
    if (!y_plane_ || !uv_plane_) throw std::runtime_error("NV12 planes not set");
    const size_t bytes = bytes_per_pixel(Format::NV12);
    return {strided_view(y_plane_, height_, width_, y_stride_, bytes),
            strided_view(uv_plane_, height_ / 2, width_, uv_stride_, bytes)};
}

PlaneView Frame::packed_view(const char* format_message, Format expected,
                             std::optional<Format> also) const {
    if (format_ != expected && format_ != also) throw std::runtime_error(format_message);
    if (!packed_plane_) throw std::runtime_error("Packed plane not set");
    return strided_view(packed_plane_, height_, width_, packed_stride_, bytes_per_pixel(format_),
                        sample_bytes(format_));
}

PlaneView Frame::to_yuy2() const { return packed_view("Frame is not YUY2 format", Format::YUY2); }

PlaneView Frame::to_uyvy() const { return packed_view("Frame is not UYVY format", Format::UYVY); }

PlaneView Frame::to_rgba() const { return packed_view("Frame is not RGBA format", Format::RGBA); }

PlaneView Frame::to_bgr() const { return packed_view("Frame is not BGR format", Format::BGR); }

PlaneView Frame::to_gray() const {
    return packed_view("Frame is not GRAY8 or GRAY16 format", Format::GRAY8, Format::GRAY16);
}

PlaneView Frame::to_mjpeg() const {
    if (format_ != Format::MJPEG) throw std::runtime_error("Frame is not MJPEG format");
    if (!compressed_image_) throw std::runtime_error("JPEG image not set");
    PlaneView view;
    view.data = compressed_image_;
    view.ndim = 1;
    view.shape = {compressed_size_, 0, 0};
    view.strides = {1, 0, 0};
    view.dense = true;
    return view;
}

PlaneView Frame::to_rgb() const {
    if (format_ != Format::RGB) throw std::runtime_error("Frame is not RGB format");
    // A camera's own RGB lies in its buffer; a decoded frame owns its pixels.
    if (packed_plane_) return packed_view("Frame is not RGB format", Format::RGB);
    if (!rgb_data_) throw std::runtime_error("RGB data not set");
    PlaneView view = strided_view(rgb_data_.get(), height_, width_, rgb_row_bytes(width_),
                                  bytes_per_pixel(Format::RGB));
    view.dense = true;
    return view;
}

}  // namespace uvc
