// One capture session running on a camera in a mode, built in the order Apple
// documents for a format that sticks on macOS: the camera stays locked from
// before its format is set until the session runs, across
// commitConfiguration and startRunning, so the session's preset cannot
// replace the format.
#pragma once

#include <functional>
#include <memory>

#include "macos/format_choice.h"
#include "macos/platform.h"
#include "macos/session_watch.h"

namespace uvc {

class StartedSession {
public:
    // Builds and starts the session, delivering to peer; the session's own
    // reports go to follower once it runs. Throws std::runtime_error, or a
    // platform exception, and leaves nothing behind when it does not run;
    // on_abandon then runs once the session's deliveries are over.
    StartedSession(platform::Camera& camera, const CaptureMode& mode,
                   platform::DelegatePeer& peer, SessionWatch::Follower follower,
                   const std::function<void()>& on_abandon);
    // Stops the session; no delivery runs afterwards.
    ~StartedSession();
    StartedSession(const StartedSession&) = delete;
    StartedSession& operator=(const StartedSession&) = delete;

private:
    platform::SessionRef session_;
    std::shared_ptr<SessionWatch> watch_;
    platform::SessionObservationRef observation_;
    platform::VideoOutputRef output_;
    platform::QueueRef queue_;
};

}  // namespace uvc
