// Starting a stream on a capture node, step by step: open, ask the driver
// about itself, choose its pixel format and interval, VIDIOC_S_FMT,
// VIDIOC_S_PARM, VIDIOC_REQBUFS, read the format back, map the buffers, ask
// for source-change events, queue every buffer, VIDIOC_STREAMON.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/format.h"
#include "v4l2/capture_stream.h"

namespace uvc::v4l2 {

struct CaptureRequest {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 0;
    Format format = Format::YUY2;
};

// Buffers asked of the driver; it may give more, and a running stream adds
// more while a program keeps frames (CaptureStream::leave_with_driver).
inline constexpr uint32_t kBufferCount = 4;

// A running stream whose buffers are all queued, in exactly the mode asked
// for. A start whose format another program changed before the queue was
// its own is made once more. Throws std::runtime_error ("Unsupported
// format: …", a permission, busy or ioctl message, or the messages of
// errors.h for interlaced video, a format changed twice, too little USB
// bandwidth, or a camera still held by frames); a failure leaves nothing
// behind: descriptor closed, buffers unmapped.
std::shared_ptr<CaptureStream> start_stream(const std::string& node,
                                            const CaptureRequest& request);

}  // namespace uvc::v4l2
