// A Frame that views a lent buffer in place. The frame and its claim on the
// buffer are one allocation; the shared pointer handed out aliases the frame
// inside it, so the buffer is queued again when the last holder of the frame
// goes. The frame carries no native buffer: native_buffer() is None on Linux.
// Where the driver writes into buffers a reader holds (v4l2loopback), the
// frame is a copy made when it is taken instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "model/frame.h"
#include "v4l2/mapped_buffers.h"

namespace uvc::v4l2 {

// A raw (uncompressed) buffer as a frame of its stream's format.
std::shared_ptr<Frame> frame_over(std::shared_ptr<LentBuffer> buffer);

// What became of the Motion-JPEG frames a device's consumers took.
struct DecodeCounts {
    std::atomic<uint64_t> damaged{0};  // could not be decoded: dropped
    std::atomic<uint64_t> warned{0};   // decoded whole, past stray bytes libjpeg warned of
};

// The frame a consumer gets when it takes a buffer from the slot: a raw one
// viewed in place (or copied, see above); a Motion-JPEG one decoded to RGB on
// the taker's thread, its buffer going back to the driver as soon as that is
// done. A JPEG that
// cannot be decoded gives nullptr; both kinds of trouble are counted.
std::shared_ptr<Frame> taken_frame(std::shared_ptr<LentBuffer> buffer, DecodeCounts& counts);

}  // namespace uvc::v4l2
