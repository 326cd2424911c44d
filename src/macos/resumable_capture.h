// A capture that lives through its camera being unplugged and its session
// being interrupted or failing, as the Linux capture resumes an unplugged
// camera. Loss and return are reported through the delegate (waiters woken,
// on_disconnected; then on_connected). A camera plugged in again comes back as
// a new platform object with the same unique id: the session is rebuilt on
// it in the same mode. A session that was interrupted or failed is reported
// back when it runs again.
//
// Shared-owned: the notification handlers that reach it keep it alive while
// they run; once ended it does nothing more.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "macos/capture_delegate.h"
#include "macos/current_camera.h"
#include "macos/format_choice.h"
#include "macos/platform_guards.h"
#include "macos/started_session.h"

namespace uvc {

class ResumableCapture final : public ConnectionListener,
                               public std::enable_shared_from_this<ResumableCapture> {
public:
    // Starts capturing from the camera now current; throws, leaving nothing
    // behind, when the session does not run.
    static std::shared_ptr<ResumableCapture> start(std::shared_ptr<CaptureDelegate> delegate,
                                                   std::shared_ptr<CurrentCamera> camera,
                                                   std::string unique_id, CaptureMode mode);
    ResumableCapture(std::shared_ptr<CaptureDelegate> delegate,
                     std::shared_ptr<CurrentCamera> camera, std::string unique_id,
                     CaptureMode mode);

    // Observers withdrawn first, then the session stopped; nothing is
    // reported afterwards.
    void end() noexcept;

    void camera_connected(const platform::CameraRef& camera) override;
    void camera_disconnected(const platform::CameraRef& camera) override;

private:
    enum class Loss { None, Camera, Session };

    void start_session(const platform::CameraRef& camera);
    void session_reported(uint64_t generation, platform::SessionEvent event);
    bool ours(const platform::Camera& camera) const;

    const std::shared_ptr<CaptureDelegate> delegate_;
    const std::shared_ptr<CurrentCamera> camera_;
    const std::string unique_id_;
    const CaptureMode mode_;

    // Serialises building and ending sessions; held across platform calls.
    std::mutex sessions_mutex_;
    std::optional<ObserverRegistration> observers_;
    std::unique_ptr<StartedSession> session_;

    // Held only briefly: session reports may come while a session starts.
    std::mutex state_mutex_;
    bool ended_ = false;
    uint64_t generation_ = 0;  // of the session now running
    Loss loss_ = Loss::None;
};

}  // namespace uvc
