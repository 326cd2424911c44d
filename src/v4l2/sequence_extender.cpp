#include "v4l2/sequence_extender.h"

#include <utility>

#include "v4l2/dequeued_buffer.h"

namespace uvc::v4l2 {

SequenceExtender::Numbered SequenceExtender::next(uint32_t driver_sequence,
                                                  uint64_t most_lost) noexcept {
    const std::optional<uint32_t> previous = std::exchange(previous_driver_, driver_sequence);
    const uint64_t lost_at_start = driver_sequence <= most_lost ? driver_sequence : 0;
    if (!last_) {  // the capture's first buffer keeps the driver's number
        last_ = driver_sequence;
        return {*last_, lost_at_start};
    }
    // A number that stood still or went back (a driver's duplicate) still
    // gets the next one: every buffer has its own.
    const uint64_t skipped =
        previous ? frames_skipped_between(*previous, driver_sequence) : lost_at_start;
    *last_ += skipped + 1;
    return {*last_, skipped};
}

}  // namespace uvc::v4l2
