// Pixel formats and the two descriptor records shared by every layer.
#pragma once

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
};

// "MJPEG", "YUY2", ...; empty for a value that names no enumerator.
std::string_view short_name(Format format) noexcept;

// "WxH@F NAME", a capture mode as messages name it.
std::string mode_text(uint32_t width, uint32_t height, uint32_t fps, std::string_view format_name);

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
