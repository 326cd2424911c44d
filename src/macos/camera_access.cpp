#include "macos/camera_access.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "macos/platform.h"

namespace uvc {

namespace {

// Long enough for a person to read the dialog and answer it.
constexpr std::chrono::seconds kAnswerBound{60};

constexpr const char* kDeniedMessage = "Camera access was denied for this application";
constexpr const char* kRestrictedMessage = "Camera access is restricted for this application";
constexpr const char* kUnansweredMessage =
    "Camera access was not granted: nobody answered within 60 seconds";

// The answer may come on any thread, and after the wait gave up: it is shared.
struct Answer {
    std::mutex mutex;
    std::condition_variable given;
    std::optional<bool> granted;
};

bool ask_the_user() {
    auto answer = std::make_shared<Answer>();
    platform::request_camera_access([answer](bool granted) {
        {
            std::lock_guard lock(answer->mutex);
            answer->granted = granted;
        }
        answer->given.notify_all();
    });
    std::unique_lock lock(answer->mutex);
    if (!answer->given.wait_for(lock, kAnswerBound, [&] { return answer->granted.has_value(); }))
        throw std::runtime_error(kUnansweredMessage);
    return *answer->granted;
}

}  // namespace

void require_camera_access() {
    switch (platform::camera_access()) {
        case platform::CameraAccess::Authorized:
            return;
        case platform::CameraAccess::Restricted:
            throw std::runtime_error(kRestrictedMessage);
        case platform::CameraAccess::Denied:
            throw std::runtime_error(kDeniedMessage);
        case platform::CameraAccess::NotDetermined:
            if (!ask_the_user()) throw std::runtime_error(kDeniedMessage);
            return;
    }
}

}  // namespace uvc
