// How a platform exception reaches the callers of the backend: the same
// message form from every entry point.
#pragma once

#include <stdexcept>
#include <string>

#include "macos/platform.h"

namespace uvc {

// Said of a failure the platform reported without describing it.
inline constexpr const char* kUndescribedError = "unknown error";

// Runs step. A platform exception leaving it is thrown on as
// std::runtime_error "AVFoundation exception: NAME - REASON"; anything else
// passes unchanged.
template <typename Step>
auto translating_platform_exceptions(Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const platform::PlatformException& e) {
        throw std::runtime_error("AVFoundation exception: " + e.name() + " - " + e.reason());
    }
}

}  // namespace uvc
