// What a consumer takes frames from: a device's own slot, or a reader of it.
// The Python iteration (blocking and asyncio) is written once against this.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "model/frame.h"
#include "model/wait.h"
#include "model/readiness_signal.h"

namespace uvc {

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // The next frame if one waits, without waiting.
    virtual std::shared_ptr<Frame> get_frame() = 0;
    // The next frame, waiting for it; empty on timeout, stop, unplug or abandon.
    virtual std::shared_ptr<Frame> wait_frame(std::optional<std::chrono::nanoseconds> timeout,
                                              const WaitAbandon& abandon) = 0;
    // Whether frames may still come: false once capture stopped.
    virtual bool is_running() const = 0;
    // Readable after a frame came (once armed), capture stopped or the camera
    // went away.
    virtual ReadinessSignal& readiness() = 0;
};

}  // namespace uvc
