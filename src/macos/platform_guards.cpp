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

SessionConfiguration::SessionConfiguration(platform::Session& session) : session_(session) {
    platform::session_begin_configuration(session);
}

SessionConfiguration::~SessionConfiguration() {
    if (!committed_) ignoring_failure([&] { platform::session_commit_configuration(session_); });
}

void SessionConfiguration::commit() {
    committed_ = true;  // a commit that raised is not tried again
    platform::session_commit_configuration(session_);
}

namespace {

constexpr platform::Notification kConnectionNotifications[] = {
    platform::Notification::WasConnected, platform::Notification::WasDisconnected};

void remove_observers(platform::DelegatePeer& peer) noexcept {
    for (platform::Notification name : kConnectionNotifications)
        ignoring_failure([&] { platform::notification_remove_observer(peer, name, nullptr); });
}

}  // namespace

ObserverRegistration::ObserverRegistration(platform::DelegatePeer& peer) : peer_(peer) {
    try {
        for (platform::Notification name : kConnectionNotifications)
            platform::notification_add_observer(peer, name, nullptr);
    } catch (...) {
        remove_observers(peer);
        throw;
    }
}

ObserverRegistration::~ObserverRegistration() { remove_observers(peer_); }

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

void stop_session(platform::Session& session, platform::VideoOutput& output,
                  platform::Queue& queue) noexcept {
    ignoring_failure([&] { platform::session_stop_running(session); });
    ignoring_failure([&] {
        platform::video_output_set_sample_buffer_delegate(output, nullptr, nullptr);
    });
    platform::queue_drain(queue);
}

}  // namespace uvc
