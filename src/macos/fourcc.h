// Four-character codes: the 32-bit number whose bytes, most significant
// first, are the characters' ASCII codes.
#pragma once

#include <cstdint>

namespace uvc {

constexpr uint32_t fourcc(const char (&code)[5]) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

namespace pixel_format {
inline constexpr uint32_t k422YpCbCr8 = fourcc("2vuy");
inline constexpr uint32_t k422YpCbCr8_yuvs = fourcc("yuvs");
inline constexpr uint32_t k420BiPlanarVideoRange = fourcc("420v");
inline constexpr uint32_t k420BiPlanarFullRange = fourcc("420f");
inline constexpr uint32_t k24RGB = 24;
inline constexpr uint32_t k24BGR = fourcc("24BG");
inline constexpr uint32_t k32ARGB = 32;
inline constexpr uint32_t k32BGRA = fourcc("BGRA");
}  // namespace pixel_format

}  // namespace uvc
