#include "macos/format_tables.h"

#include <array>

#include "macos/fourcc.h"

namespace uvc {

namespace {

using namespace pixel_format;

struct CaptureFormatRow {
    Format format;
    std::string_view name;
    std::array<uint32_t, 2> camera_subtypes;  // 0 marks an unused slot
    uint32_t output_pixel_format;
};

// Camera subtypes are the CoreVideo codes for 4:2:2 Y'CbCr in both byte
// orders, bi-planar 4:2:0 in video and full range, 24-bit RGB/BGR and 32-bit
// ARGB/BGRA. RGB has no packed 24-bit output here, so it asks for BGRA.
constexpr std::array<CaptureFormatRow, 5> capture_formats = {{
    {Format::MJPEG, "MJPEG (not supported)", {0, 0}, 0},
    {Format::YUY2, "YUY2", {k422YpCbCr8, k422YpCbCr8_yuvs}, k422YpCbCr8_yuvs},
    {Format::NV12, "NV12", {k420BiPlanarVideoRange, k420BiPlanarFullRange}, k420BiPlanarFullRange},
    {Format::RGB, "RGB", {k24RGB, k24BGR}, k32BGRA},
    {Format::RGBA, "RGBA", {k32ARGB, k32BGRA}, k32BGRA},
}};

const CaptureFormatRow* row_for(Format format) noexcept {
    for (const auto& row : capture_formats)
        if (row.format == format) return &row;
    return nullptr;
}

bool row_has_subtype(const CaptureFormatRow& row, uint32_t subtype) noexcept {
    for (uint32_t code : row.camera_subtypes)
        if (code != 0 && code == subtype) return true;
    return false;
}

struct DeliveryRow {
    uint32_t pixel_format;
    DeliveredLayout layout;
};

constexpr std::array<DeliveryRow, 5> delivered_formats = {{
    {k420BiPlanarVideoRange, {Format::NV12, true, ColorRange::Video}},
    {k420BiPlanarFullRange, {Format::NV12, true, ColorRange::Full}},
    {k422YpCbCr8, {Format::YUY2, false, ColorRange::Video}},
    {k422YpCbCr8_yuvs, {Format::YUY2, false, ColorRange::Video}},
    {k32BGRA, {Format::RGBA, false, ColorRange::Full}},
}};

}  // namespace

bool subtype_matches(Format capture_format, uint32_t media_subtype) noexcept {
    const CaptureFormatRow* row = row_for(capture_format);
    return row && row_has_subtype(*row, media_subtype);
}

std::optional<Format> format_for_subtype(uint32_t media_subtype) noexcept {
    for (const auto& row : capture_formats)
        if (row_has_subtype(row, media_subtype)) return row.format;
    return std::nullopt;
}

uint32_t output_pixel_format(Format capture_format) noexcept {
    const CaptureFormatRow* row = row_for(capture_format);
    return row && row->output_pixel_format ? row->output_pixel_format : k32BGRA;
}

std::string_view capture_format_name(Format capture_format) noexcept {
    const CaptureFormatRow* row = row_for(capture_format);
    return row ? row->name : short_name(capture_format);  // a format no camera here offers
}

std::optional<DeliveredLayout> delivered_layout(uint32_t pixel_format) noexcept {
    for (const auto& row : delivered_formats)
        if (row.pixel_format == pixel_format) return row.layout;
    return std::nullopt;
}

ColorMatrix matrix_for_attachment(platform::YCbCrMatrix attachment, size_t height) noexcept {
    switch (attachment) {
        case platform::YCbCrMatrix::ITU_R_601_4: return ColorMatrix::BT601;
        case platform::YCbCrMatrix::ITU_R_709_2: return ColorMatrix::BT709;
        case platform::YCbCrMatrix::ITU_R_2020: return ColorMatrix::BT2020;
        default: return height > 576 ? ColorMatrix::BT709 : ColorMatrix::BT601;
    }
}

}  // namespace uvc
