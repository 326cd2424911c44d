// A Frame that views a lent buffer in place. The frame and its claim on the
// buffer are one allocation; the shared pointer handed out aliases the frame
// inside it, so the buffer is queued again when the last holder of the frame
// goes. The frame carries no native buffer: native_buffer() is None on Linux.
#pragma once

#include <memory>

#include "model/frame.h"
#include "v4l2/buffer_pool.h"

namespace uvc::v4l2 {

// A raw (uncompressed) buffer as a frame of its stream's format.
std::shared_ptr<Frame> frame_over(std::shared_ptr<LentBuffer> buffer);

}  // namespace uvc::v4l2
