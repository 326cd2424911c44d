// What a capture session reports about itself through its notifications.
// While it starts, a runtime error is kept for the start to fail with; once it
// runs, every report goes on to whoever follows the capture.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "macos/platform.h"
#include "macos/platform_errors.h"

namespace uvc {

class SessionWatch {
public:
    using Follower = std::function<void(platform::SessionEvent)>;
    explicit SessionWatch(Follower follower) : follower_(std::move(follower)) {}

    // From the session's observation, on the posting thread.
    void report(platform::SessionEvent event, const std::optional<std::string>& error) {
        {
            std::lock_guard lock(mutex_);
            if (!running_) {
                if (event == platform::SessionEvent::RuntimeError && !start_error_)
                    start_error_ = error.value_or(kUndescribedError);
                return;
            }
        }
        follower_(event);
    }

    // The start is over: the runtime error posted during it, if any. Reports
    // go to the follower from now on.
    std::optional<std::string> end_start() {
        std::lock_guard lock(mutex_);
        running_ = true;
        return start_error_;
    }

private:
    const Follower follower_;
    std::mutex mutex_;
    bool running_ = false;
    std::optional<std::string> start_error_;
};

}  // namespace uvc
