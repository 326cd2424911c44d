// Scoped claims on platform objects taken while a capture starts: each undoes
// its claim when the start fails part-way, unless kept.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "macos/platform.h"

namespace uvc {

// lockForConfiguration: held until unlock() or the end of the scope.
class ConfigurationLock {
public:
    explicit ConfigurationLock(platform::Camera& camera);
    ~ConfigurationLock();
    ConfigurationLock(const ConfigurationLock&) = delete;
    ConfigurationLock& operator=(const ConfigurationLock&) = delete;

    bool locked() const noexcept { return locked_; }
    const std::optional<std::string>& error() const noexcept { return error_; }
    void unlock();

private:
    platform::Camera& camera_;
    bool locked_;
    std::optional<std::string> error_;
};

// The delegate observing both connection notifications of one camera.
class ObserverRegistration {
public:
    ObserverRegistration(platform::DelegatePeer& peer, platform::Camera& camera);
    ~ObserverRegistration();
    ObserverRegistration(const ObserverRegistration&) = delete;
    ObserverRegistration& operator=(const ObserverRegistration&) = delete;
    void keep() noexcept { kept_ = true; }

private:
    platform::DelegatePeer& peer_;
    platform::Camera& camera_;
    bool kept_ = false;
};

// A session started with startRunning. Abandoning it stops the session, waits
// for deliveries in flight and then runs on_abandon.
class RunningSession {
public:
    RunningSession(platform::Session& session, platform::VideoOutput& output,
                   platform::Queue& queue, std::function<void()> on_abandon);
    ~RunningSession();
    RunningSession(const RunningSession&) = delete;
    RunningSession& operator=(const RunningSession&) = delete;
    void keep() noexcept { kept_ = true; }

private:
    platform::Session& session_;
    platform::VideoOutput& output_;
    platform::Queue& queue_;
    std::function<void()> on_abandon_;
    bool kept_ = false;
};

// Withdraws both connection observers; failures are ignored.
void remove_observers(platform::DelegatePeer& peer, platform::Camera& camera) noexcept;

// stopRunning, detach the delegate, then wait for the delivery queue, so that
// no delivery runs against the device afterwards. Failures are ignored.
void stop_session(platform::Session& session, platform::VideoOutput& output,
                  platform::Queue& queue) noexcept;

}  // namespace uvc
