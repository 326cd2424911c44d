// Starting a stream on a capture node, step by step: open, choose the
// driver's pixel format and interval, VIDIOC_S_FMT, VIDIOC_S_PARM,
// VIDIOC_REQBUFS, map and queue every buffer, VIDIOC_STREAMON.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/format.h"
#include "v4l2/buffer_pool.h"

namespace uvc::v4l2 {

struct CaptureRequest {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 0;
    Format format = Format::YUY2;
};

// Buffers asked of the driver; it may give more.
inline constexpr uint32_t kBufferCount = 4;

// A running stream whose buffers are all queued. Throws std::runtime_error
// ("Unsupported format: …", a permission, busy or ioctl message); a failure
// leaves nothing behind: descriptor closed, buffers unmapped.
std::shared_ptr<BufferPool> start_stream(const std::string& node, const CaptureRequest& request);

}  // namespace uvc::v4l2
