// One captured image: plane addresses inside a producer's buffer plus the
// action that hands the buffer back when the last holder lets go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "model/color.h"
#include "model/format.h"
#include "model/native_buffer.h"
#include "model/plane_view.h"

namespace uvc {

using NativeRelease = void (*)(void* native_buffer);

class Frame {
public:
    // Build frames with std::make_shared<Frame>(...): one allocation, and the
    // frame never leaves its shared pointer. A producer whose buffer is not a
    // native one may instead make the frame a member of a holder that also
    // owns the buffer and hand out an aliasing pointer to the frame (the
    // V4L2 backend does, in v4l2/buffer_frame.cpp).
    Frame(uint32_t width, uint32_t height, Format format);
    // For a producer that writes every pixel before it publishes the frame
    // (a decoder): the RGB pixels are allocated but not zeroed first.
    struct UnfilledPixels {};
    Frame(uint32_t width, uint32_t height, Format format, UnfilledPixels);
    // For a producer whose buffer holds the pixels (set_packed_plane, also
    // for RGB): the frame owns none.
    struct PixelsInBuffer {};
    Frame(uint32_t width, uint32_t height, Format format, PixelsInBuffer);
    ~Frame();

    Frame(const Frame&) = delete;
    Frame(Frame&&) = delete;
    Frame& operator=(const Frame&) = delete;
    Frame& operator=(Frame&&) = delete;

    // The producer's buffer, the action that undoes the frame's own claim on
    // it (run once, when the last holder lets go), and how consumers may
    // keep it beyond the frame.
    void set_native_buffer(void* native_buffer, NativeRelease native_release,
                           const NativeBufferKind& kind) noexcept;
    void set_nv12_planes(uint8_t* y_plane, size_t y_stride, uint8_t* uv_plane,
                         size_t uv_stride) noexcept;
    void set_packed_plane(uint8_t* packed_plane, size_t packed_stride) noexcept;
    // The one compressed image of an MJPEG frame: size bytes from SOI to EOI.
    void set_compressed_image(uint8_t* image, size_t size) noexcept;
    void set_timestamp(uint64_t timestamp) noexcept { timestamp_ = timestamp; }
    void set_sequence(uint64_t sequence) noexcept { sequence_ = sequence; }
    // Ignored for frames whose format holds no Y'CbCr samples. Y'CbCr frames
    // whose producer says nothing are video range, BT.601.
    void set_color(FrameColor color) noexcept { color_ = color; }
    // The pixels the frame owns (width x height x 3 bytes for RGB; nullptr
    // when it owns none), for its producer to fill before publishing it.
    uint8_t* rgb_bytes() noexcept { return rgb_data_.get(); }

    uint32_t width() const noexcept { return width_; }
    uint32_t height() const noexcept { return height_; }
    Format format() const noexcept { return format_; }
    uint64_t timestamp() const noexcept { return timestamp_; }
    // The producer's frame counter (V4L2: the driver's, made to rise from
    // start to stop across its wrap and new streams; AVFoundation: frames
    // delivered since start): a gap means frames were lost on the way.
    uint64_t sequence() const noexcept { return sequence_; }
    // None for RGB, BGR, RGBA, grey and compressed frames.
    std::optional<FrameColor> color() const noexcept {
        if (!is_ycbcr(format_)) return std::nullopt;
        return color_;
    }
    // None when the frame wraps no native buffer (V4L2 frames).
    std::optional<NativeBuffer> native_buffer() const noexcept;

    // Each view checks the format first, then that its data is present, and
    // throws std::runtime_error with a fixed message otherwise.
    std::pair<PlaneView, PlaneView> to_nv12() const;
    PlaneView to_yuy2() const;
    PlaneView to_rgb() const;
    PlaneView to_rgba() const;
    PlaneView to_bgr() const;
    PlaneView to_uyvy() const;
    // GRAY8: uint8 elements; GRAY16: uint16.
    PlaneView to_gray() const;
    // MJPEG: the JPEG as the camera sent it, one dimension of bytes.
    PlaneView to_mjpeg() const;

private:
    PlaneView packed_view(const char* format_message, Format expected,
                          std::optional<Format> also = std::nullopt) const;

    uint32_t width_;
    uint32_t height_;
    Format format_;
    uint64_t timestamp_ = 0;
    uint64_t sequence_ = 0;
    FrameColor color_;
    std::unique_ptr<uint8_t[]> rgb_data_;  // null when the frame owns no pixels
    void* native_buffer_ = nullptr;
    NativeRelease native_release_ = nullptr;
    const NativeBufferKind* native_kind_ = nullptr;
    uint8_t* y_plane_ = nullptr;
    size_t y_stride_ = 0;
    uint8_t* uv_plane_ = nullptr;
    size_t uv_stride_ = 0;
    uint8_t* packed_plane_ = nullptr;
    size_t packed_stride_ = 0;
    uint8_t* compressed_image_ = nullptr;
    size_t compressed_size_ = 0;
};

}  // namespace uvc
