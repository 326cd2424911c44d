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

}  // namespace uvc
