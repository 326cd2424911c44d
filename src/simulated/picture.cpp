/*
 * Computes a test picture pixel by pixel once, then produces each frame by copying the stored
 * planes and painting one rectangle. The constructor renders into a scratch buffer, erases the
 * square and keeps the bytes; draw() copies them row by row and adds the square at its place for
 * the frame. Both paths shift the RGB colour first and convert it afterwards, so still and moving
 * parts match. The geometry helpers return even numbers, which keeps the edges of band and square
 * on whole chroma samples.
 */
#include "simulated/picture.h"

#include <algorithm>
#include <memory>
#include <array>
#include <cmath>
#include <cstring>

#include "macos/fourcc.h"

namespace uvc::sim {

namespace {

using namespace uvc::pixel_format;

constexpr std::array<Rgb, 8> kBars = {{
    {255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
    {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0},
}};
constexpr Rgb kBand = {128, 128, 128};
constexpr Rgb kSquare = {0, 0, 0};

// Division binds before the mask, so 1080 rows give 135 and then 134. Fewer than 16 rows give 0, a
// picture without a band.
uint32_t band_height(uint32_t height) { return height / 8 & ~1u; }
uint32_t square_size(uint32_t height) { return std::max(2u, band_height(height)) & ~1u; }

// Moves 8 pixels a frame and wraps before the square would leave the picture. At 1920x1080 the
// size is 134 and the modulus 1786: frame 223 is at 1784, frame 224 at 1792 % 1786 = 6.
uint32_t square_x(uint32_t width, uint32_t height, uint64_t frame) {
    const uint32_t size = square_size(height);
    // Also keeps the modulus below from being zero and the unsigned subtraction from wrapping.
    if (width <= size) return 0;
    return static_cast<uint32_t>((frame * 8) % (width - size)) & ~1u;
}

// Clamps before narrowing: full-range Cb of pure blue is about 255.5, and a rounded 256 would wrap
// to 0 in a byte.
uint8_t clamp_round(double value) {
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

bool is_full_range(uint32_t pixel_format) { return pixel_format == k420BiPlanarFullRange; }

// Bytes of one horizontal pair of pixels in a 4:2:2 packed format.
void write_pair(uint8_t* out, uint32_t pixel_format, const YCbCr& left, const YCbCr& right) {
    // The pair shares one Cb and one Cr, taken from the left pixel; the chroma of the right one is
    // dropped. The two formats differ only in whether luma or chroma comes first.
    if (pixel_format == k422YpCbCr8_yuvs) {
        out[0] = left.y, out[1] = left.cb, out[2] = right.y, out[3] = left.cr;
    } else {
        out[0] = left.cb, out[1] = left.y, out[2] = left.cr, out[3] = right.y;
    }
}

}  // namespace

Rgb picture_pixel(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint64_t frame) {
    if (y < band_height(height)) {
        const uint32_t sx = square_x(width, height, frame);
        const uint32_t size = square_size(height);
        return (x >= sx && x < sx + size && y < size) ? kSquare : kBand;
    }
    // Multiplies before dividing, in size_t so that the product cannot overflow. With width 1920,
    // x = 239 gives 1912 / 1920 = 0 and x = 240 gives 1. The min below covers an x beyond the
    // width.
    const size_t bar = width ? size_t{x} * kBars.size() / width : 0;
    return kBars[std::min(bar, kBars.size() - 1)];
}

YCbCr to_ycbcr(Rgb rgb, bool full_range) {
    const double luma = 0.299 * rgb.r + 0.587 * rgb.g + 0.114 * rgb.b;
    // The divisors are 2 * (1 - 0.114) and 2 * (1 - 0.299), which scale both differences to about
    // -127.5 to 127.5.
    const double cb = (rgb.b - luma) / 1.772;
    const double cr = (rgb.r - luma) / 1.402;
    if (full_range) return {clamp_round(luma), clamp_round(128 + cb), clamp_round(128 + cr)};
    // Squeezes luma into 16 to 235 and chroma into 16 to 240. White becomes (235, 128, 128), pure
    // red (81, 90, 240).
    return {clamp_round(16 + luma * 219.0 / 255.0), clamp_round(128 + cb * 224.0 / 255.0),
            clamp_round(128 + cr * 224.0 / 255.0)};
}

int brightness_shift(int64_t brightness) {
    // Clamps while still 64 bits wide, so the cast cannot lose bits. 128 gives no shift, 0 gives
    // -128 and 255 gives 127.
    return static_cast<int>(std::clamp<int64_t>(brightness, 0, 255) - 128);
}

Rgb PictureRenderer::shifted(Rgb colour) const {
    const auto component = [&](uint8_t c) {
        // Adds as int, so 200 + 100 saturates at 255 instead of wrapping to 44.
        return static_cast<uint8_t>(std::clamp(int{c} + shift_, 0, 255));
    };
    return {component(colour.r), component(colour.g), component(colour.b)};
}

PictureRenderer::PictureRenderer(uint32_t pixel_format, uint32_t width, uint32_t height,
                                 int shift)
    : pixel_format_(pixel_format), width_(width), height_(height), shift_(shift) {
    // Render frame 0 and then paint its square over with the band colour.
    struct Release {
        // Buffers are reference counted, so the scratch buffer is released, not deleted; this also
        // happens if a later step throws.
        void operator()(PixelBuffer* buffer) const noexcept { buffer->release(); }
    };
    const std::unique_ptr<PixelBuffer, Release> scratch(
        PixelBuffer::create_untracked(pixel_format, width, height));
    const bool full = is_full_range(pixel_format);
    if (scratch->is_planar()) {
        uint8_t* luma = scratch->producer_plane(0);
        uint8_t* chroma = scratch->producer_plane(1);
        const size_t luma_stride = scratch->plane(0).bytes_per_row;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                luma[y * luma_stride + x] = to_ycbcr(shifted(picture_pixel(x, y, width, height, 0)), full).y;
        const PlaneLayout& uv = scratch->plane(1);
        for (uint32_t y = 0; y < uv.height; ++y)
            for (uint32_t x = 0; x < uv.width; ++x) {
                // Each chroma sample takes the colour of the top left pixel of its 2x2 block,
                // without averaging.
                const YCbCr c = to_ycbcr(shifted(picture_pixel(2 * x, 2 * y, width, height, 0)), full);
                chroma[y * uv.bytes_per_row + 2 * x] = c.cb;
                chroma[y * uv.bytes_per_row + 2 * x + 1] = c.cr;
            }
    } else if (packed_bytes_per_pixel(pixel_format) == 2) {
        uint8_t* out = scratch->producer_plane(0);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x + 1 < width; x += 2)
                write_pair(out + y * scratch->plane(0).bytes_per_row + x * 2, pixel_format,
                           to_ycbcr(shifted(picture_pixel(x, y, width, height, 0)), false),
                           to_ycbcr(shifted(picture_pixel(x + 1, y, width, height, 0)), false));
    } else if (pixel_format == k32BGRA) {
        uint8_t* out = scratch->producer_plane(0);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const Rgb c = shifted(picture_pixel(x, y, width, height, 0));
                uint8_t* p = out + y * scratch->plane(0).bytes_per_row + size_t{x} * 4;
                p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255;
            }
    }
    // In frame 0 square_x() is 0, so the square to erase starts in the top left corner.
    fill_rect(*scratch, 0, 0, square_size(height), square_size(height), shifted(kBand));
    for (size_t i = 0; i < scratch->plane_count(); ++i) {
        const PlaneLayout& plane = scratch->plane(i);
        const uint8_t* start = scratch->producer_plane(i);
        // Rows are kept at the scratch buffer's stride, which is the pixel bytes rounded up to 16.
        // draw() gets that length back by dividing the size by the row count.
        still_planes_.emplace_back(start, start + plane.bytes_per_row * plane.height);
    }
}

void PictureRenderer::fill_rect(PixelBuffer& buffer, uint32_t x0, uint32_t y0, uint32_t w,
                                uint32_t h, Rgb colour) const {
    // The origin is clamped first; otherwise width_ - x0 and height_ - y0 could wrap around.
    x0 = std::min(x0, width_), y0 = std::min(y0, height_);
    w = std::min(w, width_ - x0), h = std::min(h, height_ - y0);
    if (buffer.is_planar()) {
        const YCbCr c = to_ycbcr(colour, is_full_range(pixel_format_));
        const PlaneLayout& luma = buffer.plane(0);
        for (uint32_t y = y0; y < y0 + h; ++y)
            std::memset(buffer.producer_plane(0) + y * luma.bytes_per_row + x0, c.y, w);
        const PlaneLayout& uv = buffer.plane(1);
        // Halves both ends of the range for the chroma plane: x0 = 6 with w = 134 covers luma
        // columns 6 to 139 and chroma columns 3 to 69.
        for (uint32_t y = y0 / 2; y < (y0 + h) / 2; ++y)
            for (uint32_t x = x0 / 2; x < (x0 + w) / 2; ++x) {
                uint8_t* p = buffer.producer_plane(1) + y * uv.bytes_per_row + 2 * x;
                p[0] = c.cb, p[1] = c.cr;
            }
        return;
    }
    const PlaneLayout& plane = buffer.plane(0);
    if (packed_bytes_per_pixel(pixel_format_) == 2) {
        const YCbCr c = to_ycbcr(colour, false);
        for (uint32_t y = y0; y < y0 + h; ++y)
            for (uint32_t x = x0 & ~1u; x + 1 < x0 + w; x += 2)
                write_pair(buffer.producer_plane(0) + y * plane.bytes_per_row + x * 2,
                           pixel_format_, c, c);
    } else if (pixel_format_ == k32BGRA) {
        for (uint32_t y = y0; y < y0 + h; ++y)
            for (uint32_t x = x0; x < x0 + w; ++x) {
                uint8_t* p = buffer.producer_plane(0) + y * plane.bytes_per_row + x * 4;
                p[0] = colour.b, p[1] = colour.g, p[2] = colour.r, p[3] = 255;
            }
    }
}

// The buffer must have the renderer's size and pixel format: the row count comes from the buffer,
// while the bytes and the fill layout come from the renderer. Copying the still planes also wipes
// out a square left by an earlier frame.
void PictureRenderer::draw(PixelBuffer& buffer, uint64_t frame) const {
    for (size_t i = 0; i < buffer.plane_count() && i < still_planes_.size(); ++i) {
        const PlaneLayout& plane = buffer.plane(i);
        const size_t row_bytes = still_planes_[i].size() / std::max<size_t>(plane.height, 1);
        // The strides may differ, so rows are copied singly. A 640 pixel BGRA row takes 2560 bytes
        // here but 2624 in a buffer with 64 bytes of padding.
        const size_t copy = std::min(row_bytes, plane.bytes_per_row);
        if (copy == 0) continue;  // a plane without columns: its still copy holds no memory
        for (size_t y = 0; y < plane.height; ++y)
            std::memcpy(buffer.producer_plane(i) + y * plane.bytes_per_row,
                        still_planes_[i].data() + y * row_bytes, copy);
    }
    const uint32_t size = square_size(height_);
    fill_rect(buffer, square_x(width_, height_, frame), 0, size, size, shifted(kSquare));
    // Tagged with the matrix it was encoded with, as the platform tags its buffers.
    buffer.set_ycbcr_matrix(platform::YCbCrMatrix::ITU_R_601_4);
}

}  // namespace uvc::sim
