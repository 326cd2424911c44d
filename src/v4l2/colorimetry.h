// What a driver says of the Y'CbCr encoding of its frames (VIDIOC_S_FMT's
// colorspace, ycbcr_enc and quantization) as a frame's range and matrix.
#pragma once

#include <linux/videodev2.h>

#include "model/color.h"

namespace uvc::v4l2 {

// "Default" fields take the meaning the kernel documents for the colorspace.
FrameColor color_of(const v4l2_pix_format& format) noexcept;
FrameColor color_of(const v4l2_pix_format_mplane& format) noexcept;

}  // namespace uvc::v4l2
