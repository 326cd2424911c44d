// The one table between V4L2 pixel formats and uvc::Format.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "model/format.h"

namespace uvc::v4l2 {

// The format that frames of this V4L2 pixel format are handed over as;
// none for pixel formats this backend does not capture.
std::optional<Format> format_for_fourcc(uint32_t fourcc) noexcept;

// Where a pixel format stands in the table; a start prefers the lowest.
size_t preference(uint32_t fourcc) noexcept;

// The name of a capture format in the "Unsupported format: " message.
std::string_view capture_format_name(Format capture_format) noexcept;

// Whether frames of this format are decoded when taken rather than viewed
// in place.
bool is_compressed(Format format) noexcept;

// 'YUYV' and the like, for messages.
std::string fourcc_text(uint32_t fourcc);

}  // namespace uvc::v4l2
