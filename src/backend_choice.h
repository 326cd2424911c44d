// Which backend the entry points list_devices_impl and open_device_impl use.
// A build holds one or more backends; one is chosen before the first camera
// is listed, normally at import from the environment variable UVC_EXT_BACKEND.
#pragma once

#include <string_view>

namespace uvc {

// The names this build accepts, the default first: "avfoundation" on Apple
// systems; "v4l2" then "simulated" on Linux; "simulated" elsewhere.
// "simulated" is the AVFoundation-shaped backend over the simulated platform.
// Any other name throws std::invalid_argument naming the available backends.
// Safe to call from any thread.
void choose_backend(std::string_view name);

// Chooses by UVC_EXT_BACKEND, or the default when it is unset or empty.
void choose_backend_from_environment();

}  // namespace uvc
