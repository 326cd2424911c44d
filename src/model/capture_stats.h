// What became of the frames of one capture, counted from its start.
#pragma once

#include <cstdint>

namespace uvc {

struct CaptureStats {
    uint64_t delivered = 0;  // frames the camera's driver or platform gave the device
    uint64_t dropped = 0;    // frames lost before that: gaps in the frame sequence
    uint64_t replaced = 0;   // frames that left the slot untaken because a newer one came
    uint64_t damaged = 0;    // compressed frames not whole, or taken and not decodable: dropped
    uint64_t warnings = 0;   // compressed frames decoded despite a decoder warning
    uint64_t copied = 0;     // frames copied out of the driver's buffers when taken
    uint64_t restarts = 0;   // streams restarted because the camera fell silent
    uint64_t buffers = 0;    // the driver's buffers the current stream has; 0 where not known
};

}  // namespace uvc
