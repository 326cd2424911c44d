// What the numbers of a Y'CbCr frame mean: the range its samples use and the
// matrix that turns them into R'G'B'.
#pragma once

#include <cstdint>
#include <string_view>

#include "model/format.h"

namespace uvc {

enum class ColorRange : uint8_t {
    Video,  // Y' 16-235, Cb/Cr 16-240 (limited range)
    Full,   // 0-255
};

enum class ColorMatrix : uint8_t { BT601, BT709, BT2020 };

struct FrameColor {
    ColorRange range = ColorRange::Video;
    ColorMatrix matrix = ColorMatrix::BT601;
};

// "video", "full"; "bt601", "bt709", "bt2020" (the names Python sees).
std::string_view color_range_name(ColorRange range) noexcept;
std::string_view color_matrix_name(ColorMatrix matrix) noexcept;

}  // namespace uvc
