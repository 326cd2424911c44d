// Frames of a device or reader as a Python iterator and async iterator.
// Blocking iteration waits detached; `async for` waits on the running event
// loop itself: the source's readiness descriptor is watched with
// loop.add_reader (once per source and loop, however many tasks wait), so no
// thread waits for a task. Iteration ends when capture stops, waits on
// through an unplug, and raises TimeoutError when a frame takes longer than
// the timeout.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <nanobind/nanobind.h>

#include "model/frame_source.h"

namespace uvc::bindings {

// The watch of one source on one event loop (frame_iteration.cpp).
struct LoopWatch;

// The watch an iteration last waited on, kept for its next wait: the watch
// lives while an iteration keeps it.
struct KeptWatch {
    nanobind::ft_mutex mutex;
    std::shared_ptr<LoopWatch> watch;
};

struct FrameIteration {
    std::shared_ptr<FrameSource> source;
    std::optional<std::chrono::nanoseconds> timeout;
    std::shared_ptr<KeptWatch> kept = std::make_shared<KeptWatch>();
};

void bind_frame_iteration(nanobind::module_& m);

}  // namespace uvc::bindings
