// The frame numbers of one capture. A driver numbers the buffers of a stream
// with a 32-bit counter that wraps, and starts it again with every stream;
// a capture runs through several streams when one is restarted or the camera
// comes back. This turns the driver's numbers into one 64-bit count that only
// rises from start to stop: across the wrap it goes on, and after a new
// stream it continues past the last number given out.
#pragma once

#include <cstdint>
#include <optional>

namespace uvc::v4l2 {

class SequenceExtender {
public:
    struct Numbered {
        uint64_t sequence;  // the buffer's number in the capture
        uint64_t skipped;   // frames the driver numbered since the previous buffer but never handed over
    };

    // Each buffer the driver hands over, in order, dropped ones included.
    // A driver counts afresh from 0 at STREAMON, so the number of a
    // stream's first buffer is how many frames it lost before that one, if
    // that is no more than most_lost (the most it can have numbered since
    // STREAMON): a driver that keeps counting across streams gives more, and
    // then none are counted. Ignored after a stream's first buffer.
    Numbered next(uint32_t driver_sequence, uint64_t most_lost = 0) noexcept;

    // Whether the next buffer is the current stream's first.
    bool at_stream_start() const noexcept { return !previous_driver_; }

    // The buffers from now on are a new stream's. Frames lost between the
    // streams are not counted; the next number follows the last one given
    // out, and the frames the new stream loses before its first buffer.
    void stream_restarted() noexcept { previous_driver_.reset(); }

private:
    std::optional<uint64_t> last_;              // the last number given out
    std::optional<uint32_t> previous_driver_;  // the current stream's previous buffer's
};

}  // namespace uvc::v4l2
