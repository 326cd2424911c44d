// The simulated camera's picture: eight colour bars under a grey band in
// which a black square moves, drawn into a pixel buffer of any supported
// pixel format with BT.601 colour conversion.
#pragma once

#include <cstdint>
#include <vector>

#include "simulated/pixel_buffer.h"

namespace uvc::sim {

struct Rgb {
    uint8_t r, g, b;
};

// The colour of the picture at a pixel, for the frame with the given number.
Rgb picture_pixel(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint64_t frame);

// BT.601 Y'CbCr of an RGB colour, in video range or full range.
struct YCbCr {
    uint8_t y, cb, cr;
};
YCbCr to_ycbcr(Rgb rgb, bool full_range);

// What a brightness adjustment adds to every colour component.
int brightness_shift(int64_t brightness);

// Draws frames of one size and pixel format, every colour component shifted
// by shift (clamped); the static part is rendered once.
class PictureRenderer {
public:
    PictureRenderer(uint32_t pixel_format, uint32_t width, uint32_t height, int shift = 0);
    int shift() const noexcept { return shift_; }
    void draw(PixelBuffer& buffer, uint64_t frame) const;

private:
    void fill_rect(PixelBuffer& buffer, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h,
                   Rgb colour) const;
    Rgb shifted(Rgb colour) const;

    uint32_t pixel_format_;
    uint32_t width_;
    uint32_t height_;
    int shift_;
    // The picture without its moving element, plane by plane, rows unpadded.
    std::vector<std::vector<uint8_t>> still_planes_;
};

}  // namespace uvc::sim
