#include "macos/resumable_capture.h"

#include <utility>

namespace uvc {

std::shared_ptr<ResumableCapture> ResumableCapture::start(std::shared_ptr<CaptureDelegate> delegate,
                                                          std::shared_ptr<CurrentCamera> camera,
                                                          std::string unique_id, CaptureMode mode) {
    auto capture = std::make_shared<ResumableCapture>(std::move(delegate), std::move(camera),
                                                      std::move(unique_id), mode);
    std::lock_guard sessions(capture->sessions_mutex_);
    capture->delegate_->listen(capture);
    try {
        // Before the session starts: a camera unplugged meanwhile is seen.
        capture->observers_.emplace(capture->delegate_->peer());
        capture->start_session(capture->camera_->get());
    } catch (...) {
        {
            std::lock_guard state(capture->state_mutex_);
            capture->ended_ = true;
        }
        capture->delegate_->listen({});
        capture->observers_.reset();
        throw;
    }
    return capture;
}

ResumableCapture::ResumableCapture(std::shared_ptr<CaptureDelegate> delegate,
                                   std::shared_ptr<CurrentCamera> camera, std::string unique_id,
                                   CaptureMode mode)
    : delegate_(std::move(delegate)),
      camera_(std::move(camera)),
      unique_id_(std::move(unique_id)),
      mode_(mode) {}

void ResumableCapture::end() noexcept {
    std::lock_guard sessions(sessions_mutex_);
    {
        std::lock_guard state(state_mutex_);
        if (ended_) return;
        ended_ = true;
    }
    delegate_->listen({});
    observers_.reset();
    session_.reset();
}

// Called with sessions_mutex_ held.
void ResumableCapture::start_session(const platform::CameraRef& camera) {
    uint64_t generation;
    {
        std::lock_guard state(state_mutex_);
        generation = ++generation_;
    }
    session_ = std::make_unique<StartedSession>(
        *camera, mode_, delegate_->peer(),
        [weak = weak_from_this(), generation](platform::SessionEvent event) {
            if (auto capture = weak.lock()) capture->session_reported(generation, event);
        },
        [delegate = delegate_] { delegate->drop_waiting_frame(); });
}

bool ResumableCapture::ours(const platform::Camera& camera) const {
    return platform::camera_unique_id(camera) == unique_id_;
}

void ResumableCapture::camera_connected(const platform::CameraRef& camera) {
    if (!ours(*camera)) return;
    {
        std::lock_guard sessions(sessions_mutex_);
        {
            std::lock_guard state(state_mutex_);
            if (ended_) return;
        }
        if (!platform::camera_same(*camera_->get(), *camera)) {
            platform::AutoreleasePool pool;  // on the platform's notification thread
            // The session is bound to the object that was unplugged.
            session_.reset();
            camera_->replace(camera);
            try {
                start_session(camera);
            } catch (...) {
                return;  // still lost; the next connection tries again
            }
        }
        std::lock_guard state(state_mutex_);
        loss_ = Loss::None;
    }
    delegate_->report_back();
}

void ResumableCapture::camera_disconnected(const platform::CameraRef& camera) {
    if (!ours(*camera)) return;
    {
        std::lock_guard state(state_mutex_);
        if (ended_) return;
        // A session that failed because its camera went is the same loss.
        if (std::exchange(loss_, Loss::Camera) == Loss::Session) return;
    }
    delegate_->report_lost();
}

void ResumableCapture::session_reported(uint64_t generation, platform::SessionEvent event) {
    bool lost = false;
    bool back = false;
    {
        std::lock_guard state(state_mutex_);
        if (ended_ || generation != generation_) return;  // a session since replaced
        switch (event) {
            case platform::SessionEvent::RuntimeError:
            case platform::SessionEvent::WasInterrupted:
                lost = loss_ == Loss::None;
                if (lost) loss_ = Loss::Session;
                break;
            case platform::SessionEvent::InterruptionEnded:
            case platform::SessionEvent::DidStartRunning:
                back = loss_ == Loss::Session;
                if (back) loss_ = Loss::None;
                break;
        }
    }
    if (lost) delegate_->report_lost();
    if (back) delegate_->report_back();
}

}  // namespace uvc
