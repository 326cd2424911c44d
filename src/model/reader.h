// A reader of a device: it receives every frame the device delivers from its
// making on, beside the device's own slot and other readers, and keeps the
// newest `depth` of them that it has not taken yet (in order; when full, the
// oldest is dropped and counted as replaced). A frame delivered to several
// readers is one frame, shared. A reader lives through stop and start;
// stopping drops what it holds and wakes its waiters, as for the device's
// slot. Once closed, every call but close and stats throws.
#pragma once

#include <cstdint>

#include "model/frame_source.h"

namespace uvc {

inline constexpr const char* kReaderClosedMessage = "Reader is closed";

struct ReaderStats {
    uint64_t delivered = 0;  // frames the reader received since it was made
    uint64_t replaced = 0;   // frames it dropped untaken because it was full
};

class Reader : public FrameSource {
public:
    // Leaves the device; drops what it holds and wakes its waiters (they get
    // nothing). Idempotent. Any thread.
    virtual void close() noexcept = 0;
    virtual bool closed() const noexcept = 0;
    virtual ReaderStats stats() noexcept = 0;
};

}  // namespace uvc
