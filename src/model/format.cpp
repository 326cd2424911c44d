#include "model/format.h"

#include <array>

namespace uvc {

std::string_view short_name(Format format) noexcept {
    static constexpr std::array<std::string_view, 5> names = {
        "MJPEG", "YUY2", "NV12", "RGB", "RGBA"};
    const auto value = static_cast<int>(format);
    if (value < 0 || value >= static_cast<int>(names.size())) return {};
    return names[static_cast<size_t>(value)];
}

std::string mode_text(uint32_t width, uint32_t height, uint32_t fps, std::string_view format_name) {
    return std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(fps) + " " +
           std::string(format_name);
}

std::string unsupported_format_message(uint32_t width, uint32_t height, uint32_t fps,
                                       std::string_view format_name) {
    return "Unsupported format: " + mode_text(width, height, fps, format_name);
}

}  // namespace uvc
