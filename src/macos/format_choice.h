// Which camera format and frame-rate range serve a requested mode, and the
// modes a camera lists.
#pragma once

#include <cstdint>
#include <vector>

#include "macos/platform.h"
#include "model/format.h"

namespace uvc {

// What start asks of the camera.
struct CaptureMode {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 0;
    Format format = Format::NV12;
};

struct FormatChoice {
    platform::CameraFormatRef format;  // none when nothing serves the mode
    platform::FrameRateRangeRef range;
};

// The narrowest frame-rate range, over formats of exactly the requested size
// and a matching subtype, that serves the rate: within half a frame per
// second, or at the whole rate the range is listed with. Ties go to the
// first range met.
FormatChoice choose_format(const platform::Camera& camera, const CaptureMode& mode);

// Every mode of every format whose subtype maps to a capture format, one per
// frame-rate range, at the range's whole maximum rate.
std::vector<FormatInfo> supported_formats(const platform::Camera& camera);

}  // namespace uvc
