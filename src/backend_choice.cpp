#include "backend_choice.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "model/device.h"

#if UVC_WITH_MACOS_BACKEND
#include "macos/entry_points.h"
#endif
#if UVC_WITH_V4L2
#include "v4l2/entry_points.h"
#endif

namespace uvc {

namespace {

// The code behind the entry points. The AVFoundation-shaped backend (macos/)
// is written against its platform seam; a build links it over AVFoundation
// itself on Apple systems and over the simulated platform elsewhere.
enum class Backend { AVFoundationShaped, V4L2 };

struct BackendName {
    std::string_view name;
    Backend backend;
};

// "simulated" is no backend of its own: it is the AVFoundation-shaped
// backend over the simulated platform.
constexpr auto kBackends = std::to_array<BackendName>({
#if UVC_WITH_V4L2
    {"v4l2", Backend::V4L2},
#endif
#if UVC_WITH_MACOS_BACKEND && UVC_SIMULATED_PLATFORM
    {"simulated", Backend::AVFoundationShaped},
#elif UVC_WITH_MACOS_BACKEND
    {"avfoundation", Backend::AVFoundationShaped},
#endif
});

constexpr auto kNames = [] {
    std::array<std::string_view, kBackends.size()> names{};
    for (size_t i = 0; i < kBackends.size(); ++i) names[i] = kBackends[i].name;
    return names;
}();

std::atomic<size_t> chosen{0};

Backend backend() noexcept { return kBackends[chosen.load(std::memory_order_acquire)].backend; }

}  // namespace

void choose_backend(std::string_view name) {
    for (size_t i = 0; i < kBackends.size(); ++i) {
        if (kBackends[i].name == name) {
            chosen.store(i, std::memory_order_release);
            return;
        }
    }
    std::string message = "Unknown camera backend '" + std::string(name) + "' (available:";
    for (std::string_view available : kNames) message += " " + std::string(available);
    throw std::invalid_argument(message + ")");
}

void choose_backend_from_environment() {
    const char* name = std::getenv("UVC_EXT_BACKEND");
    choose_backend(name && *name ? name : kNames.front());
}

std::vector<DeviceInfo> list_devices_impl() {
    switch (backend()) {
#if UVC_WITH_V4L2
        case Backend::V4L2: return v4l2::list_devices();
#endif
#if UVC_WITH_MACOS_BACKEND
        case Backend::AVFoundationShaped: return macos::list_devices();
#endif
        default: return {};
    }
}

std::shared_ptr<Device> open_device_impl(unsigned int index) {
    switch (backend()) {
#if UVC_WITH_V4L2
        case Backend::V4L2: return v4l2::open_device(index);
#endif
#if UVC_WITH_MACOS_BACKEND
        case Backend::AVFoundationShaped: return macos::open_device(index);
#endif
        default: throw std::runtime_error("Device index out of range");
    }
}

std::shared_ptr<Device> open_device_impl(const DeviceInfo& info) {
    return open_device_impl(info.index);
}

}  // namespace uvc
