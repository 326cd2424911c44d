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

}  // namespace

FrameColor color_of(const v4l2_pix_format& format) noexcept {
    const uint32_t colorspace = format.colorspace;
    // ycbcr_enc and quantization are extended fields: undefined unless priv
    // says they were filled in.
    const bool extended = format.priv == V4L2_PIX_FMT_PRIV_MAGIC;
    uint32_t ycbcr_enc = extended ? format.ycbcr_enc : V4L2_YCBCR_ENC_DEFAULT;
    if (ycbcr_enc == V4L2_YCBCR_ENC_DEFAULT) ycbcr_enc = V4L2_MAP_YCBCR_ENC_DEFAULT(colorspace);
    uint32_t quantization = extended ? format.quantization : V4L2_QUANTIZATION_DEFAULT;
    if (quantization == V4L2_QUANTIZATION_DEFAULT)
        quantization = V4L2_MAP_QUANTIZATION_DEFAULT(false, colorspace, ycbcr_enc);
    return {quantization == V4L2_QUANTIZATION_FULL_RANGE ? ColorRange::Full : ColorRange::Video,
            matrix_of(ycbcr_enc)};
}

}  // namespace uvc::v4l2
