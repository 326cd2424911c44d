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

// beginConfiguration, then commitConfiguration at commit() or, on the way
// out of a start that failed, at the end of the scope.
class SessionConfiguration {
public:
    explicit SessionConfiguration(platform::Session& session);
    ~SessionConfiguration();
    SessionConfiguration(const SessionConfiguration&) = delete;
    SessionConfiguration& operator=(const SessionConfiguration&) = delete;
    void commit();

private:
    platform::Session& session_;
    bool committed_ = false;
};

// The delegate observing both connection notifications, for every camera: a
// camera plugged in again is announced as a new object.
class ObserverRegistration {
public:
    explicit ObserverRegistration(platform::DelegatePeer& peer);
    ~ObserverRegistration();
    ObserverRegistration(const ObserverRegistration&) = delete;
    ObserverRegistration& operator=(const ObserverRegistration&) = delete;

private:
    platform::DelegatePeer& peer_;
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


// stopRunning, detach the delegate, then wait for the delivery queue, so that
// no delivery runs against the device afterwards. Failures are ignored.
void stop_session(platform::Session& session, platform::VideoOutput& output,
                  platform::Queue& queue) noexcept;

}  // namespace uvc
