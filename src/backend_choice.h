// Which backend the entry points list_devices_impl and open_device_impl use.
// A build holds one or more backends; one is chosen before the first camera
// is listed, normally at import from the environment variable UVC_EXT_BACKEND.
#pragma once

#include <span>
#include <string_view>

namespace uvc {

// The names this build accepts, the default first: "avfoundation" on Apple
// systems; "v4l2" then "simulated" on Linux; "simulated" elsewhere.
std::span<const std::string_view> available_backends() noexcept;

// Throws std::invalid_argument, naming the available backends, for any other
// name. Safe to call from any thread.
void choose_backend(std::string_view name);

// Chooses by UVC_EXT_BACKEND, or the default when it is unset or empty.
void choose_backend_from_environment();

std::string_view chosen_backend() noexcept;

}  // namespace uvc
