#include "v4l2/sequence_extender.h"

#include <utility>

#include "v4l2/dequeued_buffer.h"

namespace uvc::v4l2 {

SequenceExtender::Numbered SequenceExtender::next(uint32_t driver_sequence) noexcept {
    const std::optional<uint32_t> previous = std::exchange(previous_driver_, driver_sequence);
    if (!last_) {  // the capture's first buffer keeps the driver's number
        last_ = driver_sequence;
        return {*last_, 0};
    }
    // A number that stood still or went back (a driver's duplicate, a new
    // stream) still gets the next one: every buffer has its own.
    const uint64_t skipped = previous ? frames_skipped_between(*previous, driver_sequence) : 0;
    *last_ += skipped + 1;
    return {*last_, skipped};
}

}  // namespace uvc::v4l2
