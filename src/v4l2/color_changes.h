// How a running stream learns that the driver encodes colour differently
// now: a control may select the encoding (vivid's colour controls do), and a
// driver may send V4L2_EVENT_SOURCE_CHANGE when its source changes. The
// format's colour fields are then read again (VIDIOC_G_FMT).
#pragma once

#include <cstdint>
#include <optional>

#include "model/color.h"

namespace uvc::v4l2 {

// Asks for the driver's source-change events on a stream's descriptor; they
// wake poll() with POLLPRI. A driver that sends none refuses (false), which
// is fine.
bool watch_source_changes(int fd) noexcept;

// Takes every event waiting on the descriptor; true when one says the
// source changed.
bool take_source_changes(int fd) noexcept;

// The colour encoding the driver reports for its capture format (of that
// buffer type) now; none when it does not answer.
std::optional<FrameColor> reported_color(int fd, uint32_t buffer_type) noexcept;

}  // namespace uvc::v4l2
