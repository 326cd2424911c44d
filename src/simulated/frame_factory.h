// Frames around simulated pixel buffers, made by the backend's own delivery
// path, for tests that need a frame without a running camera.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "macos/platform.h"
#include "model/frame.h"

namespace uvc::sim {

struct FrameRequest {
    uint32_t pixel_format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    size_t row_padding = 64;
    uint64_t picture_frame = 0;        // position of the picture's moving element
    std::optional<uint8_t> fill;       // every byte, padding included, instead of the picture
    double presentation_seconds = 0;
    platform::YCbCrMatrix ycbcr_matrix = platform::YCbCrMatrix::ITU_R_601_4;  // the picture's
};

struct MadeFrame {
    std::shared_ptr<Frame> frame;  // empty when delivery drops the pixel format
    uint64_t buffer_id = 0;
};

MadeFrame make_frame(const FrameRequest& request);

}  // namespace uvc::sim
