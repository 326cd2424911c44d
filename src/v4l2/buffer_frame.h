// A Frame that views a lent buffer in place. The frame and its claim on the
// buffer are one allocation; the shared pointer handed out aliases the frame
// inside it, so the buffer is queued again when the last holder of the frame
// goes. The frame carries no native buffer: native_buffer() is None on Linux.
// When taking a frame would leave the driver fewer than kBuffersLeftToDriver
// buffers to fill (the program keeps frames), the running stream is given
// more buffers first (CaptureStream::leave_with_driver). Only where that
// cannot be, past the bound or with a driver that adds none, is the frame a
// copy made when it is taken, its buffer going back to the driver at once,
// as it is where the driver writes into buffers a reader holds
// (v4l2loopback).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "model/frame.h"
#include "v4l2/mapped_buffers.h"

namespace uvc::v4l2 {

// A raw (uncompressed) buffer as a frame of its stream's format.
std::shared_ptr<Frame> frame_over(std::shared_ptr<LentBuffer> buffer);

inline constexpr size_t kBuffersLeftToDriver = 2;

// What became of the frames a device's consumers took.
struct TakingCounts {
    std::atomic<uint64_t> damaged{0};  // Motion-JPEG not whole or not decodable: dropped
    std::atomic<uint64_t> warned{0};   // decoded whole, past stray bytes libjpeg warned of
    std::atomic<uint64_t> copied{0};   // raw frames copied out of their buffers

    void reset() noexcept {
        damaged.store(0, std::memory_order_relaxed);
        warned.store(0, std::memory_order_relaxed);
        copied.store(0, std::memory_order_relaxed);
    }
};

// The frame a consumer gets when it takes a buffer from the slot: a raw one
// viewed in place (or copied, see above). A Motion-JPEG one, for jpeg_output
// MJPEG, is its JPEG image alone (SOI to EOI, without what follows), viewed
// in place or copied as a raw one is; for any other jpeg_output
// (is_decoded_format) it is decoded on the taker's thread, its buffer going
// back to the driver as soon as that is done. A JPEG that is not whole, or
// that cannot be decoded, gives nullptr. Copies and both kinds of JPEG
// trouble are counted.
std::shared_ptr<Frame> taken_frame(std::shared_ptr<LentBuffer> buffer, Format jpeg_output,
                                   TakingCounts& counts);

}  // namespace uvc::v4l2
