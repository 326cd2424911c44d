/*
 * Reduces a driver's colour fields to one range and one matrix, with both format structs going
 * through the same default rules.
 */
#include "v4l2/colorimetry.h"

namespace uvc::v4l2 {

namespace {

ColorMatrix matrix_of(uint32_t ycbcr_enc) noexcept {
    switch (ycbcr_enc) {
        case V4L2_YCBCR_ENC_709:
        case V4L2_YCBCR_ENC_XV709:
        case V4L2_YCBCR_ENC_SMPTE240M:  // nearest of the three; only legacy HD uses it
            return ColorMatrix::BT709;
        case V4L2_YCBCR_ENC_BT2020:
        case V4L2_YCBCR_ENC_BT2020_CONST_LUM:
            return ColorMatrix::BT2020;
        default:  // 601, xvYCC 601, sYCC
            return ColorMatrix::BT601;
    }
}

FrameColor color_from(uint32_t colorspace, uint32_t ycbcr_enc, uint32_t quantization) noexcept {
    // The encoding is settled before the quantization, whose default mapping takes it as an
    // argument. With both fields default, V4L2_COLORSPACE_JPEG gives BT601 and full range,
    // V4L2_COLORSPACE_REC709 gives BT709 and video range.
    if (ycbcr_enc == V4L2_YCBCR_ENC_DEFAULT) ycbcr_enc = V4L2_MAP_YCBCR_ENC_DEFAULT(colorspace);
    if (quantization == V4L2_QUANTIZATION_DEFAULT)
        quantization = V4L2_MAP_QUANTIZATION_DEFAULT(false, colorspace, ycbcr_enc);
    return {quantization == V4L2_QUANTIZATION_FULL_RANGE ? ColorRange::Full : ColorRange::Video,
            matrix_of(ycbcr_enc)};
}

}  // namespace

FrameColor color_of(const v4l2_pix_format& format) noexcept {
    // ycbcr_enc and quantization are extended fields: undefined unless priv
    // says they were filled in.
    const bool extended = format.priv == V4L2_PIX_FMT_PRIV_MAGIC;
    return color_from(format.colorspace, extended ? format.ycbcr_enc : uint32_t{V4L2_YCBCR_ENC_DEFAULT},
                      extended ? format.quantization : uint32_t{V4L2_QUANTIZATION_DEFAULT});
}

// This struct has no priv field to vouch for the two fields, so they are read as they stand; zero
// in either is its default value and is resolved from the colorspace.
FrameColor color_of(const v4l2_pix_format_mplane& format) noexcept {
    return color_from(format.colorspace, format.ycbcr_enc, format.quantization);
}

}  // namespace uvc::v4l2
