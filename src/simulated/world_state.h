// The simulated platform's shared state, private to its implementation.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "simulated/objects.h"
#include "simulated/world.h"

namespace uvc::sim::detail {

struct InjectedException {
    std::string name;
    std::string reason;
    unsigned skip = 0;
};

struct Observer {
    platform::Notification name;
    const platform::Camera* object;  // null: every camera
    const platform::DelegatePeer* peer;
    std::weak_ptr<platform::DelegatePeer> weak_peer;
};

struct World {
    std::mutex mutex;  // guards everything below but the atomics
    std::vector<platform::CameraRef> cameras;
    std::map<std::string, std::weak_ptr<platform::Camera>> known_cameras;
    std::map<std::string, CameraSetup> setups;  // what a camera plugged in again is made of
    std::map<Op, InjectedException> exceptions;
    struct LockFailure {
        std::optional<std::string> error;  // none: NO without an error
        unsigned skip = 0;
    };
    std::optional<LockFailure> lock_failure;
    std::optional<std::optional<std::string>> input_failure;  // the error, if any, when set
    bool refuse_input = false;
    bool refuse_output = false;
    std::vector<std::weak_ptr<platform::Session>> sessions;
    std::vector<Observer> observers;
    std::vector<const platform::SessionObservation*> session_observations;
    std::optional<std::string> start_failure;  // the runtime error of the next startRunning
    platform::CameraAccess access = platform::CameraAccess::Authorized;
    std::optional<bool> access_answer;  // how a request is answered; none: never
    size_t access_requests = 0;
    size_t sessions_created = 0;
    std::optional<HoldPoint> hold;  // armed, not reached yet
    bool call_held = false;
    std::condition_variable hold_changed;
    std::atomic<bool> pump_enabled{true};
    std::atomic<size_t> calls_outside_pool{0};
};

World& world();

// Raises the platform exception injected for op, if its turn has come.
void raise_if_injected(Op op);
// Waits at point while a test holds calls there.
void wait_if_held(HoldPoint point);
// Records a platform call that creates objects, for the autorelease check.
void note_object_creation();
bool inside_autorelease_pool();

platform::CameraRef find_camera(World& w, const std::string& unique_id);
// The running session that captures from the camera, if any; the world's
// mutex is held.
platform::SessionRef running_session_of(World& w, const platform::CameraRef& camera);
// The video output of a running session that captures from the camera, if
// it delivers now; the world's mutex is held.
platform::VideoOutputRef running_output_of(World& w, const platform::CameraRef& camera);
// Calls the session's observers on the calling thread; no lock is held.
void post_session_event(const platform::Session& session, platform::SessionEvent event,
                        const std::optional<std::string>& error = std::nullopt);

}  // namespace uvc::sim::detail
