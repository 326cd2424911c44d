#include "model/format.h"

namespace uvc {

namespace {

constexpr bool rows_in_value_order() {
    for (size_t i = 0; i < kFormatFacts.size(); ++i)
        if (static_cast<size_t>(kFormatFacts[i].format) != i) return false;
    return true;
}
static_assert(rows_in_value_order(), "facts_of looks rows up by value");

const FormatFacts* facts_of(Format format) noexcept {
    const auto value = static_cast<int>(format);
    if (value < 0 || value >= static_cast<int>(kFormatFacts.size())) return nullptr;
    return &kFormatFacts[static_cast<size_t>(value)];
}

}  // namespace

std::string_view short_name(Format format) noexcept {
    const FormatFacts* facts = facts_of(format);
    return facts ? facts->name : std::string_view{};
}

size_t bytes_per_pixel(Format format) noexcept {
    const FormatFacts* facts = facts_of(format);
    return facts ? facts->bytes_per_pixel : 0;
}

size_t sample_bytes(Format format) noexcept {
    const FormatFacts* facts = facts_of(format);
    return facts ? facts->sample_bytes : 1;
}

bool is_ycbcr(Format format) noexcept {
    const FormatFacts* facts = facts_of(format);
    return facts && facts->ycbcr;
}

size_t image_bytes(Format format, uint32_t height, size_t stride) noexcept {
    const FormatFacts* facts = facts_of(format);
    if (!facts || facts->bytes_per_pixel == 0) return 0;
    const size_t rows = facts->half_height_plane ? size_t{height} + height / 2 : height;
    return stride * rows;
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
