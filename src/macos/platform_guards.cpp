#include "macos/platform_guards.h"

#include <utility>

namespace uvc {

namespace {

template <typename Step>
void ignoring_failure(Step&& step) noexcept {
    try {
        step();
    } catch (...) {
        // Undoing a claim has nobody to report to: stop and destruction
        // never throw.
    }
}

}  // namespace

ConfigurationLock::ConfigurationLock(platform::Camera& camera) : camera_(camera) {
    platform::LockResult result = platform::camera_lock_for_configuration(camera);
    locked_ = result.locked;
    error_ = std::move(result.error);
}

ConfigurationLock::~ConfigurationLock() {
    if (locked_) ignoring_failure([&] { platform::camera_unlock_for_configuration(camera_); });
}

void ConfigurationLock::unlock() {
    if (!locked_) return;
    platform::camera_unlock_for_configuration(camera_);
    locked_ = false;
}

ObserverRegistration::ObserverRegistration(platform::DelegatePeer& peer,
                                           platform::Camera& camera)
    : peer_(peer), camera_(camera) {
    try {
        platform::notification_add_observer(peer, platform::Notification::WasConnected, &camera);
        platform::notification_add_observer(peer, platform::Notification::WasDisconnected,
                                            &camera);
    } catch (...) {
        remove_observers(peer, camera);
        throw;
    }
}

ObserverRegistration::~ObserverRegistration() {
    if (!kept_) remove_observers(peer_, camera_);
}

RunningSession::RunningSession(platform::Session& session, platform::VideoOutput& output,
                               platform::Queue& queue, std::function<void()> on_abandon)
    : session_(session), output_(output), queue_(queue), on_abandon_(std::move(on_abandon)) {
    try {
        platform::session_start_running(session);
    } catch (...) {
        stop_session(session, output, queue);
        on_abandon_();
        throw;
    }
}

RunningSession::~RunningSession() {
    if (kept_) return;
    stop_session(session_, output_, queue_);
    on_abandon_();
}

void remove_observers(platform::DelegatePeer& peer, platform::Camera& camera) noexcept {
    ignoring_failure([&] {
        platform::notification_remove_observer(peer, platform::Notification::WasConnected,
                                               &camera);
    });
    ignoring_failure([&] {
        platform::notification_remove_observer(peer, platform::Notification::WasDisconnected,
                                               &camera);
    });
}

void stop_session(platform::Session& session, platform::VideoOutput& output,
                  platform::Queue& queue) noexcept {
    ignoring_failure([&] { platform::session_stop_running(session); });
    ignoring_failure([&] {
        platform::video_output_set_sample_buffer_delegate(output, nullptr, nullptr);
    });
    platform::queue_drain(queue);
}

}  // namespace uvc
