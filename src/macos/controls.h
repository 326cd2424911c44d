// The controls of the AVFoundation-shaped backend: the exposure, focus and
// white-balance modes under the names and menu labels V4L2 gives the same
// meaning, a button for each "adjust once, then lock" mode, and the
// platform's picture adjustments. Only what is…ModeSupported: allows is
// offered.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "macos/platform.h"
#include "model/control.h"

namespace uvc::macos {

std::vector<Control> list_controls(const platform::Camera& camera);

// Throws std::invalid_argument for an unknown name or a button.
int64_t read_control(const platform::Camera& camera, std::string_view name);

// Checks the value (model/control.h), then changes the camera inside its
// configuration lock, which is given back on every path. Throws
// std::runtime_error "Failed to lock device: …" when the lock is refused;
// a platform exception passes on as PlatformException.
void write_control(platform::Camera& camera, std::string_view name, int64_t value);

}  // namespace uvc::macos
