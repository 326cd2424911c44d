// Pixel formats and the two descriptor records shared by every layer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace uvc {

enum class Format : int {
    MJPEG = 0,
    YUY2 = 1,
    NV12 = 2,
    RGB = 3,
    RGBA = 4,
    GRAY8 = 5,
    GRAY16 = 6,  // little-endian samples
    UYVY = 7,
    BGR = 8,
};

// What every layer knows of a format, one row per enumerator, in value order.
struct FormatFacts {
    Format format;
    const char* name;        // the short name, also the Python enumerator's
    size_t bytes_per_pixel;  // of the first plane (NV12: luma); 0 when compressed
    size_t sample_bytes;     // of one array element: 2 for 16-bit samples, else 1
    bool ycbcr;              // frames carry a colour range and matrix
    bool half_height_plane;  // a second plane of half as many rows follows at the same stride
};

inline constexpr std::array<FormatFacts, 9> kFormatFacts{{
    {Format::MJPEG, "MJPEG", 0, 1, false, false},
    {Format::YUY2, "YUY2", 2, 1, true, false},
    {Format::NV12, "NV12", 1, 1, true, true},
    {Format::RGB, "RGB", 3, 1, false, false},
    {Format::RGBA, "RGBA", 4, 1, false, false},
    {Format::GRAY8, "GRAY8", 1, 1, false, false},
    {Format::GRAY16, "GRAY16", 2, 2, false, false},
    {Format::UYVY, "UYVY", 2, 1, true, false},
    {Format::BGR, "BGR", 3, 1, false, false},
}};

// "MJPEG", "YUY2", ...; empty for a value that names no enumerator.
std::string_view short_name(Format format) noexcept;

// Whether frames of this format hold Y'CbCr samples (and so carry a FrameColor).
bool is_ycbcr(Format format) noexcept;

// "WxH@F NAME", a capture mode as messages name it.
std::string mode_text(uint32_t width, uint32_t height, uint32_t fps, std::string_view format_name);

// 0 for a compressed format and for a value that names no enumerator.
size_t bytes_per_pixel(Format format) noexcept;

// The size of one array element of the format's views (1 for a value that
// names no enumerator).
size_t sample_bytes(Format format) noexcept;

// Bytes an image of this format takes when its rows are stride bytes apart;
// 0 when the format has no fixed size.
size_t image_bytes(Format format, uint32_t height, size_t stride) noexcept;

// "Unsupported format: WxH@F NAME", what every backend says of a mode it
// cannot capture; each backend names its capture formats itself.
std::string unsupported_format_message(uint32_t width, uint32_t height, uint32_t fps,
                                       std::string_view format_name);

struct DeviceInfo {
    std::string name;
    std::string unique_id;
    uint32_t index = 0;
};

struct FormatInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 0;
    Format format = Format::MJPEG;
};

}  // namespace uvc
