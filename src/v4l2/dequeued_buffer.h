// What the capture thread makes of a buffer the driver hands back.
#pragma once

#include <linux/videodev2.h>

#include <memory>

#include "v4l2/capture_stream.h"

namespace uvc::v4l2 {

// The buffer lent out as the stream's newest frame, or nullptr when it is
// dropped and goes straight back to the driver: flagged as an error, of an
// index the stream does not have, a raw frame shorter than a whole image (an
// empty one included; each plane of a multi-planar one), or a JPEG cut off
// or overrun. The size the driver reports is clamped to the buffer's length
// here, once, so nothing that reads the frame later can run past the
// mapping; the image starts at the plane's data offset. The buffer carries
// sequence, its number in the capture, and the stream's colour as it is now.
// *damaged (when given) says whether it was dropped as a JPEG not whole.
std::shared_ptr<LentBuffer> lend_dequeued(const std::shared_ptr<CaptureStream>& stream,
                                          const v4l2_buffer& buffer, uint64_t sequence,
                                          bool* damaged = nullptr);

// Frames a driver numbered between two buffers of one stream but never
// handed over. The counter wraps at 32 bits; one that stood still or went
// back says nothing about loss.
uint64_t frames_skipped_between(uint32_t previous, uint32_t sequence) noexcept;

}  // namespace uvc::v4l2
