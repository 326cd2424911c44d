// The backend entry points: listing and opening cameras.
#include <memory>
#include <stdexcept>
#include <vector>

#include "macos/device_macos.h"
#include "macos/entry_points.h"
#include "macos/platform.h"
#include "macos/platform_errors.h"
#include "model/device.h"

namespace uvc {

namespace {

std::vector<platform::CameraRef> discover() {
    return platform::discover_cameras(
        {platform::DeviceType::BuiltInWideAngleCamera, platform::DeviceType::External});
}

DeviceInfo describe(const platform::Camera& camera, uint32_t index) {
    return {platform::camera_localized_name(camera), platform::camera_unique_id(camera), index};
}

}  // namespace

namespace macos {

std::vector<DeviceInfo> list_devices() {
    platform::AutoreleasePool pool;
    return translating_platform_exceptions([] {
        std::vector<DeviceInfo> result;
        uint32_t index = 0;
        for (const auto& camera : discover()) result.push_back(describe(*camera, index++));
        return result;
    });
}

std::shared_ptr<Device> open_device(unsigned int index) {
    platform::AutoreleasePool pool;
    return translating_platform_exceptions([&]() -> std::shared_ptr<Device> {
        std::vector<platform::CameraRef> cameras = discover();
        if (index >= cameras.size()) throw std::runtime_error("Device index out of range");
        platform::CameraRef& camera = cameras[index];
        return std::make_shared<DeviceMacOS>(describe(*camera, index), camera);
    });
}

}  // namespace macos

}  // namespace uvc
