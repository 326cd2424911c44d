// The pixel-format tables of the backend, each defined once.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "macos/platform.h"
#include "model/color.h"
#include "model/format.h"

namespace uvc {

// Whether a camera format's media subtype serves a capture request.
bool subtype_matches(Format capture_format, uint32_t media_subtype) noexcept;

// The capture format that a camera media subtype belongs to, if any.
std::optional<Format> format_for_subtype(uint32_t media_subtype) noexcept;

// The pixel format requested from the video data output for a capture format.
uint32_t output_pixel_format(Format capture_format) noexcept;

// The name of a capture format in the "Unsupported format: " message.
std::string_view capture_format_name(Format capture_format) noexcept;

// How a delivered pixel buffer is wrapped: the frame format, whether its
// planes are the two NV12 planes or one packed plane, and the range of its
// samples ('420f' is the one full-range format; BGRA has none).
struct DeliveredLayout {
    Format format;
    bool bi_planar;
    ColorRange range;
};
std::optional<DeliveredLayout> delivered_layout(uint32_t pixel_format) noexcept;

// The matrix a delivered Y'CbCr buffer was encoded with, by its attachment.
// Without one that names BT.601, BT.709 or BT.2020, the usual rule for
// untagged video: BT.709 above standard definition (576 rows), else BT.601.
ColorMatrix matrix_for_attachment(platform::YCbCrMatrix attachment, size_t height) noexcept;

}  // namespace uvc
