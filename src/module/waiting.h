// Taking and waiting for frames from Python, the same for a device and its
// readers.
#pragma once

#include <chrono>
#include <optional>

#include <nanobind/nanobind.h>

#include "model/frame_source.h"

namespace uvc::bindings {

// A timeout argument: None for no limit, else non-negative seconds (any real
// number); ValueError for a negative one or NaN.
std::optional<std::chrono::nanoseconds> wait_limit(nanobind::handle timeout);

// The next waiting frame or None, taken detached.
nanobind::object get_frame_of(FrameSource& source);

// Waits detached; on the main thread Ctrl-C (any signal whose handler
// raises) ends the wait with that exception, losing no frame.
nanobind::object wait_frame_of(FrameSource& source,
                               std::optional<std::chrono::nanoseconds> limit);

}  // namespace uvc::bindings
