/*
 * Holds the simulated platform's one shared World and the controls that set up cameras, access,
 * faults and events in it. Cameras are built from a CameraSetup, found by unique id, and traced to
 * their running session and output when a sample or event is to be delivered. Where locks nest,
 * the world's mutex comes first, then a session's, then an output's. Handlers and delegates are
 * called, and pumps joined, after those locks are released, because they may need the same locks.
 */
#include "simulated/world.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <string>

#include "macos/fourcc.h"
#include "simulated/picture.h"
#include "simulated/pump.h"
#include "simulated/world_state.h"

namespace uvc::sim {

namespace detail {

// The caller holds w.mutex. The map keeps weak references, so a camera taken off the list is still
// found while something else holds it; an unknown or expired one gives null.
platform::CameraRef find_camera(World& w, const std::string& unique_id) {
    auto it = w.known_cameras.find(unique_id);
    return it == w.known_cameras.end() ? nullptr : it->second.lock();
}

// The caller holds w.mutex but no session's mutex, since each is locked here in turn. Sessions
// without an output are passed over, which is what lets callers use outputs.front(). An
// interrupted session still counts as running, so that its interruption can be ended.
platform::SessionRef running_session_of(World& w, const platform::CameraRef& camera) {
    for (const auto& weak : w.sessions) {
        auto session = weak.lock();
        if (!session) continue;
        std::lock_guard session_lock(session->mutex);
        if (!session->running || session->outputs.empty()) continue;
        for (const auto& input : session->inputs)
            if (input->camera == camera) return session;
    }
    return nullptr;
}

// Null also for a camera that is disconnected, lacks access or has an interrupted session. The
// caller holds w.mutex.
platform::VideoOutputRef running_output_of(World& w, const platform::CameraRef& camera) {
    if (!camera->connected.load() || w.access != platform::CameraAccess::Authorized)
        return nullptr;
    platform::SessionRef session = running_session_of(w, camera);
    if (!session) return nullptr;
    std::lock_guard session_lock(session->mutex);
    return session->interrupted ? nullptr : session->outputs.front();
}

void post_session_event(const platform::Session& session, platform::SessionEvent event,
                        const std::optional<std::string>& error) {
    World& w = world();
    // Handlers are copied under the lock and called without it, so that a handler may call
    // functions that take the same mutex.
    std::vector<platform::SessionEventHandler> handlers;
    {
        std::lock_guard lock(w.mutex);
        for (const auto* observation : w.session_observations)
            if (observation->session == &session) handlers.push_back(observation->handler);
    }
    for (const auto& handler : handlers) handler(event, error);
}

// An injected exception fires once. With a skip of 2, the first two calls count it down to 0 and
// pass, the third throws and removes the entry, and the fourth passes again.
void raise_if_injected(Op op) {
    World& w = world();
    std::unique_lock lock(w.mutex);
    auto it = w.exceptions.find(op);
    if (it == w.exceptions.end()) return;
    if (it->second.skip > 0) {
        --it->second.skip;
        return;
    }
    // Moved out first, because erase destroys the entry.
    InjectedException injected = std::move(it->second);
    w.exceptions.erase(it);
    lock.unlock();
    throw platform::PlatformException(std::move(injected.name), std::move(injected.reason));
}

// Blocks the calling thread if its point is the one armed. The hold is cleared on entry, so a
// second call at the same point passes. The wait gives up w.mutex, letting other threads see
// call_held() turn true and call release_held_call() or clear_faults() to end it.
void wait_if_held(HoldPoint point) {
    World& w = world();
    std::unique_lock lock(w.mutex);
    if (w.hold != point) return;
    w.hold.reset();
    w.call_held = true;
    w.hold_changed.notify_all();
    w.hold_changed.wait(lock, [&] { return !w.call_held; });
}

}  // namespace detail

using detail::world;

namespace {

// Read in both directions by op_name and op_named, and in order by all_ops. The array size must
// grow with the rows; if it were larger than their number, the rest would silently become zeroed
// entries with empty names.
constexpr std::array<std::pair<Op, std::string_view>, 25> kOpNames = {{
    {Op::DiscoverCameras, "discoverySessionWithDeviceTypes:mediaType:position:"},
    {Op::SessionCreate, "AVCaptureSession new"},
    {Op::BeginConfiguration, "beginConfiguration"},
    {Op::CommitConfiguration, "commitConfiguration"},
    {Op::LockForConfiguration, "lockForConfiguration:"},
    {Op::UnlockForConfiguration, "unlockForConfiguration"},
    {Op::Formats, "formats"},
    {Op::SetActiveFormat, "setActiveFormat:"},
    {Op::SetActiveVideoMinFrameDuration, "setActiveVideoMinFrameDuration:"},
    {Op::SetActiveVideoMaxFrameDuration, "setActiveVideoMaxFrameDuration:"},
    {Op::DeviceInputCreate, "deviceInputWithDevice:error:"},
    {Op::CanAddInput, "canAddInput:"},
    {Op::AddInput, "addInput:"},
    {Op::VideoOutputCreate, "AVCaptureVideoDataOutput new"},
    {Op::SetAlwaysDiscardsLateVideoFrames, "setAlwaysDiscardsLateVideoFrames:"},
    {Op::SetVideoSettings, "setVideoSettings:"},
    {Op::SetSampleBufferDelegate, "setSampleBufferDelegate:queue:"},
    {Op::CanAddOutput, "canAddOutput:"},
    {Op::AddOutput, "addOutput:"},
    {Op::AddObserver, "addObserver:selector:name:object:"},
    {Op::StartRunning, "startRunning"},
    {Op::SetExposureMode, "setExposureMode:"},
    {Op::SetFocusMode, "setFocusMode:"},
    {Op::SetWhiteBalanceMode, "setWhiteBalanceMode:"},
    {Op::SetAdjustment, "setAdjustment"},
}};

// The continuous mode where it is offered, otherwise the first one offered.
platform::AutomationMode initial_mode(unsigned supported) {
    using platform::AutomationMode;
    // The list's order is the preference. A mode's bit is its enum number, so a mode numbered 2 is
    // offered when the mask contains 4.
    for (AutomationMode mode : {AutomationMode::Continuous, AutomationMode::Locked,
                                AutomationMode::Automatic})
        if (supported & (1u << static_cast<unsigned>(mode))) return mode;
    // A mask of 0 also ends here, so a camera without any offered mode still has a defined one.
    return AutomationMode::Locked;
}

// Works on an object no other thread can see yet, so it needs no lock of its own.
platform::CameraRef build_camera(CameraSetup setup) {
    auto camera = std::make_shared<platform::Camera>();
    camera->name = std::move(setup.name);
    camera->unique_id = std::move(setup.unique_id);
    camera->type = setup.type;
    camera->supported_modes = setup.supported_modes;
    for (size_t kind = 0; kind < camera->modes.size(); ++kind)
        camera->modes[kind] = initial_mode(setup.supported_modes[kind]);
    for (auto& format_setup : setup.formats) {
        auto format = std::make_shared<platform::CameraFormat>();
        format->width = format_setup.width;
        format->height = format_setup.height;
        format->media_subtype = format_setup.media_subtype;
        // Taken before the push, so it equals the format's index: 0 for the first. camera_state
        // reports the active format by this number.
        format->position = camera->formats.size();
        for (const auto& range : format_setup.ranges)
            format->ranges.push_back(std::make_shared<platform::FrameRateRange>(
                platform::FrameRateRange{range.min_frame_rate, range.max_frame_rate,
                                         range.min_frame_duration}));
        camera->formats.push_back(std::move(format));
    }
    return camera;
}

}  // namespace

namespace detail {

World& world() {
    // Never destroyed: platform calls may come after static destructors ran.
    static World* instance = [] {
        auto* w = new World();
        // Built directly because add_camera calls world(), which must not be entered again while
        // its static is being initialized.
        platform::CameraRef camera = build_camera(default_camera());
        w->known_cameras[camera->unique_id] = camera;
        w->cameras.push_back(std::move(camera));
        return w;
    }();
    return *instance;
}

}  // namespace detail

// Derives the shortest frame duration from the highest rate. A whole rate is exact, 30 giving
// 1/30; a fractional one is scaled by a million, 29.97 giving 1,000,000/29,970,000. The limit of
// 2000 keeps that scaled rate within 32 bits. Zero, negative, infinite and NaN rates, and
// fractional ones from 2000 up, get a duration with no flags set.
RangeSetup rate_range(double min_frame_rate, double max_frame_rate) {
    platform::Time duration{1, 0, platform::kTimeValid, 0};
    if (max_frame_rate > 0 && std::floor(max_frame_rate) == max_frame_rate &&
        max_frame_rate < 2e9) {
        duration.timescale = static_cast<int32_t>(max_frame_rate);
    } else if (max_frame_rate > 0 && max_frame_rate < 2000) {
        duration = {1'000'000, static_cast<int32_t>(std::llround(max_frame_rate * 1e6)),
                    platform::kTimeValid, 0};
    } else {
        duration.flags = 0;  // no meaningful duration
    }
    return {min_frame_rate, max_frame_rate, duration};
}

// The order here becomes each format's position. The first format has two separate ranges, 1 to 30
// and exactly 60, so a rate such as 45 lies in neither.
CameraSetup default_camera() {
    using namespace uvc::pixel_format;
    const RangeSetup up_to_30 = rate_range(1, 30);
    return {"Simulated Camera",
            "sim:builtin:0",
            platform::DeviceType::BuiltInWideAngleCamera,
            {
                {640, 480, k420BiPlanarVideoRange, {up_to_30, rate_range(60, 60)}},
                {640, 480, k422YpCbCr8, {up_to_30}},
                {640, 480, k32BGRA, {up_to_30}},
                {1280, 720, k420BiPlanarVideoRange, {up_to_30}},
                {1280, 720, k422YpCbCr8_yuvs, {rate_range(1, 10)}},
                {1920, 1080, k420BiPlanarFullRange, {up_to_30}},
                {1920, 1080, fourcc("dmb1"), {up_to_30}},
            }};
}

// Puts cameras, access, counters, faults and the pump switch back to their starting values. The
// lists of sessions and observers are left as they are.
void reset_world(bool with_default_camera) {
    auto& w = world();
    {
        std::lock_guard lock(w.mutex);
        w.cameras.clear();
        w.known_cameras.clear();
        w.setups.clear();
        w.access = platform::CameraAccess::Authorized;
        w.access_answer.reset();
        w.access_requests = 0;
        w.sessions_created = 0;
    }
    // Called after the lock is released, because clear_faults and add_camera take the same mutex.
    clear_faults();
    w.pump_enabled.store(true);
    w.calls_outside_pool.store(0);
    if (with_default_camera) add_camera(default_camera());
}

void add_camera(CameraSetup setup, std::optional<size_t> position) {
    // Sizes are checked before anything is stored, so a refused setup leaves the world unchanged.
    // A side of 0 is accepted.
    for (const FormatSetup& format : setup.formats) {
        if (format.width < 0 || format.height < 0 || size_t(format.width) > kMaxSide ||
            size_t(format.height) > kMaxSide)
            throw std::invalid_argument("camera format size " + std::to_string(format.width) +
                                        "x" + std::to_string(format.height) + " is outside 0 to " +
                                        std::to_string(kMaxSide) + " a side");
    }
    auto& w = world();
    {
        std::lock_guard lock(w.mutex);
        // Copied before build_camera consumes the setup: replug_camera builds the camera anew from
        // this copy. Adding the same id again replaces the copy.
        w.setups[setup.unique_id] = setup;
    }
    platform::CameraRef camera = build_camera(std::move(setup));
    std::lock_guard lock(w.mutex);
    // No position means the end, and one beyond the end is cut back: 9 in a list of two becomes 2.
    const size_t at = std::min(position.value_or(w.cameras.size()), w.cameras.size());
    // Registered before the insert, which moves the reference away.
    w.known_cameras[camera->unique_id] = camera;
    w.cameras.insert(w.cameras.begin() + static_cast<ptrdiff_t>(at), std::move(camera));
}

// Takes the camera off the list without disconnecting it or notifying anyone, unlike
// unplug_camera. A session that uses it goes on.
bool remove_camera(const std::string& unique_id) {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    auto it = std::find_if(w.cameras.begin(), w.cameras.end(),
                           [&](const auto& c) { return c->unique_id == unique_id; });
    if (it == w.cameras.end()) return false;
    w.cameras.erase(it);
    return true;
}

bool move_camera(const std::string& unique_id, size_t position) {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    auto it = std::find_if(w.cameras.begin(), w.cameras.end(),
                           [&](const auto& c) { return c->unique_id == unique_id; });
    if (it == w.cameras.end()) return false;
    platform::CameraRef camera = std::move(*it);
    w.cameras.erase(it);
    // The position counts in the list without the camera: moving A to 1 in A, B, C gives B, A, C.
    // Larger positions mean the end.
    const size_t at = std::min(position, w.cameras.size());
    w.cameras.insert(w.cameras.begin() + static_cast<ptrdiff_t>(at), std::move(camera));
    return true;
}

bool set_supported_modes(const std::string& unique_id, platform::ModeKind kind, unsigned modes) {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    platform::CameraRef camera = detail::find_camera(w, unique_id);
    if (!camera) return false;
    // Changes what is offered, not the mode in force, which stays even if the new mask leaves it
    // out.
    camera->supported_modes[static_cast<size_t>(kind)] = modes;
    return true;
}

std::string_view op_name(Op op) {
    for (const auto& [candidate, name] : kOpNames)
        if (candidate == op) return name;
    return {};
}

std::optional<Op> op_named(std::string_view name) {
    for (const auto& [op, candidate] : kOpNames)
        if (candidate == name) return op;
    return std::nullopt;
}

// Built on the first call, in the table's order; later calls return the same vector, so the
// reference can be kept.
const std::vector<Op>& all_ops() {
    static const std::vector<Op> ops = [] {
        std::vector<Op> result;
        for (const auto& entry : kOpNames) result.push_back(entry.first);
        return result;
    }();
    return ops;
}

void inject_exception(Op op, std::string name, std::string reason, unsigned skip) {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    // One entry per operation: injecting again replaces the earlier name, reason and remaining
    // skip count.
    w.exceptions[op] = {std::move(name), std::move(reason), skip};
}

void fail_lock(std::optional<std::string> description, unsigned skip) {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    // The failure is armed even without a description; the outer optional tells whether there is a
    // failure, the inner one whether it has a text.
    w.lock_failure = detail::World::LockFailure{std::move(description), skip};
}

void fail_start_running(std::string description) {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    w.start_failure = std::move(description);
}

void fail_device_input(std::optional<std::string> description) {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    // Filled even when description is empty, so the absence of a text does not mean the absence of
    // a failure.
    w.input_failure.emplace(std::move(description));
}

// A plain flag, not a one-time fault: it is lowered by passing false or by clear_faults.
void refuse_add_input(bool refuse) {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    w.refuse_input = refuse;
}

void refuse_add_output(bool refuse) {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    w.refuse_output = refuse;
}

std::optional<HoldPoint> hold_point_named(std::string_view name) {
    // Compared through op_name so that these spellings live in the table alone; stopRunning has no
    // Op and is written out.
    if (name == op_name(Op::DiscoverCameras)) return HoldPoint::DiscoverCameras;
    if (name == op_name(Op::Formats)) return HoldPoint::Formats;
    if (name == op_name(Op::StartRunning)) return HoldPoint::StartRunning;
    if (name == "stopRunning") return HoldPoint::StopRunning;
    return std::nullopt;
}

// Arms one hold at a time, a later call replacing an earlier one. The call to be held has to come
// from another thread than the one that will release it, since it blocks in wait_if_held.
void hold_next_call(HoldPoint point) {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    w.hold = point;
}

// False both before the armed call arrives and after its release, so a caller waiting for the hold
// has to ask until it turns true.
bool call_held() {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    return w.call_held;
}

// Lets a blocked call go on. A hold that is armed but not yet reached stays armed.
void release_held_call() {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    w.call_held = false;
    w.hold_changed.notify_all();
}

void clear_faults() {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    w.exceptions.clear();
    w.lock_failure.reset();
    w.start_failure.reset();
    w.input_failure.reset();
    w.refuse_input = w.refuse_output = false;
    // Both steps are needed: the reset disarms a hold not yet reached, and clearing call_held with
    // the notify frees a thread already blocked in one.
    w.hold.reset();
    w.call_held = false;
    w.hold_changed.notify_all();
}

// Gathers the state under the world's mutex; the frame counters and the brightness are atomics, as
// pump and queue threads use them without that mutex.
std::optional<CameraState> camera_state(const std::string& unique_id) {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    platform::CameraRef camera = detail::find_camera(w, unique_id);
    if (!camera) return std::nullopt;
    CameraState state;
    state.lock_balance = camera->lock_balance;
    if (camera->active_format) state.active_format = camera->active_format->position;
    state.active_min_frame_duration = camera->active_min_frame_duration;
    state.active_max_frame_duration = camera->active_max_frame_duration;
    // An observer registered without an object listens to every camera, so it counts for this one
    // too.
    state.observers = size_t(std::count_if(w.observers.begin(), w.observers.end(), [&](const auto& o) {
        return o.object == camera.get() || o.object == nullptr;
    }));
    for (const auto& weak : w.sessions) {
        auto session = weak.lock();
        if (!session) continue;
        std::lock_guard session_lock(session->mutex);
        if (!session->running) continue;
        const bool uses_camera = std::any_of(session->inputs.begin(), session->inputs.end(),
                                             [&](const auto& i) { return i->camera == camera; });
        if (!uses_camera) continue;
        // Interrupted sessions are included, since an interruption leaves running set.
        ++state.running_sessions;
        for (const auto& output : session->outputs) {
            std::lock_guard output_lock(output->mutex);
            // With several outputs or sessions, the values of the last one visited remain.
            state.output_pixel_format = output->pixel_format;
            state.output_width = output->width;
            state.output_height = output->height;
        }
    }
    state.modes = camera->modes;
    state.brightness = camera->brightness.load();
    state.frames_delivered = camera->frames_delivered.load();
    state.frames_dropped_late = camera->frames_dropped_late.load();
    return state;
}

// True means the camera is known, even if no observer was there to be told.
bool post_notification(const std::string& unique_id, platform::Notification name) {
    auto& w = world();
    // Strong references gathered under the lock keep the peers alive for the calls below, which
    // run unlocked so that a delegate may query the world.
    std::vector<platform::DelegatePeerRef> receivers;
    platform::CameraRef camera;
    {
        std::lock_guard lock(w.mutex);
        camera = detail::find_camera(w, unique_id);
        if (!camera) return false;
        for (const auto& observer : w.observers)
            if (observer.name == name && (!observer.object || observer.object == camera.get()))
                if (auto peer = observer.weak_peer.lock()) receivers.push_back(std::move(peer));
    }
    for (const auto& peer : receivers) {
        auto delegate = peer->delegate.lock();
        if (!delegate) continue;
        if (name == platform::Notification::WasConnected)
            delegate->handle_device_connected(camera);
        else
            delegate->handle_device_disconnected(camera);
    }
    return true;
}

bool unplug_camera(const std::string& unique_id) {
    auto& w = world();
    {
        std::lock_guard lock(w.mutex);
        platform::CameraRef camera = detail::find_camera(w, unique_id);
        if (!camera || !camera->connected.load()) return false;
        // Disconnected and taken off the list before the notification, so that a delegate reacting
        // to it already finds the camera gone. The running pump reads this flag before each frame
        // and stops sending.
        camera->connected.store(false);
        std::erase(w.cameras, camera);
    }
    return post_notification(unique_id, platform::Notification::WasDisconnected);
}

// Refused while the camera is still connected or when no setup is stored for the id.
bool replug_camera(const std::string& unique_id) {
    auto& w = world();
    {
        std::lock_guard lock(w.mutex);
        platform::CameraRef old = detail::find_camera(w, unique_id);
        auto setup = w.setups.find(unique_id);
        if ((old && old->connected.load()) || setup == w.setups.end()) return false;
        // A new object with fresh counters and modes takes over the id. Holders of the old one
        // keep a camera that stays disconnected, and the new one goes to the end of the list.
        platform::CameraRef camera = build_camera(setup->second);
        w.known_cameras[unique_id] = camera;
        w.cameras.push_back(std::move(camera));
    }
    return post_notification(unique_id, platform::Notification::WasConnected);
}

namespace {

// Runs change on the running session of the camera, under the world's mutex
// and the session's; the session, or null when none runs. A pump that change
// stops must be joined after it returns, with no lock held.
template <typename Change>
platform::SessionRef change_session(const std::string& unique_id, Change&& change) {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    platform::CameraRef camera = detail::find_camera(w, unique_id);
    if (!camera) return nullptr;
    platform::SessionRef session = detail::running_session_of(w, camera);
    if (!session) return nullptr;
    // running_session_of has released this mutex on returning, so it is taken again for the
    // change.
    std::lock_guard session_lock(session->mutex);
    change(*session);
    return session;
}

}  // namespace

bool post_session_runtime_error(const std::string& unique_id, const std::string& description) {
    // Receives the pump so that it is destroyed outside change_session. Its thread takes the
    // world's mutex, so joining it with that mutex held could wait forever.
    std::unique_ptr<Pump> stopped;
    platform::SessionRef session = change_session(unique_id, [&](platform::Session& s) {
        s.running = false;
        stopped = std::move(s.pump);
    });
    if (!session) return false;
    // Joined before the event goes out, so the pump submits no more frames once handlers hear of
    // the error.
    stopped.reset();
    detail::post_session_event(*session, platform::SessionEvent::RuntimeError, description);
    return true;
}

bool interrupt_session(const std::string& unique_id) {
    std::unique_ptr<Pump> stopped;
    platform::SessionRef session = change_session(unique_id, [&](platform::Session& s) {
        // running stays true, which is how end_session_interruption finds the session again;
        // meanwhile running_output_of gives null for it.
        s.interrupted = true;
        stopped = std::move(s.pump);
    });
    if (!session) return false;
    stopped.reset();
    detail::post_session_event(*session, platform::SessionEvent::WasInterrupted);
    return true;
}

bool end_session_interruption(const std::string& unique_id) {
    bool was_interrupted = false;
    platform::SessionRef session = change_session(unique_id, [&](platform::Session& s) {
        // Reads and clears the flag in one step. A session that was not interrupted gets no event,
        // and the result is false.
        was_interrupted = std::exchange(s.interrupted, false);
        // Both front() calls are valid because running_session_of returns a session with a
        // matching input and at least one output. The new thread may have to wait for the world's
        // mutex until change_session returns.
        if (was_interrupted && !s.pump)
            s.pump = std::make_unique<Pump>(s.inputs.front()->camera, s.outputs.front());
    });
    if (!session || !was_interrupted) return false;
    detail::post_session_event(*session, platform::SessionEvent::InterruptionEnded);
    return true;
}

void set_camera_access(platform::CameraAccess access, std::optional<bool> answer) {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    // Takes effect on a running pump at its next frame, because the pump checks the access each
    // time.
    w.access = access;
    w.access_answer = answer;
}

platform::CameraAccess camera_access_now() {
    std::lock_guard lock(world().mutex);
    return world().access;
}

size_t camera_access_requests() {
    std::lock_guard lock(world().mutex);
    return world().access_requests;
}

size_t sessions_created() {
    std::lock_guard lock(world().mutex);
    return world().sessions_created;
}

// Pump threads keep running while this is off and just send nothing, so turning it on again needs
// no restart.
void set_pump_enabled(bool enabled) { world().pump_enabled.store(enabled); }

// Uses a scale of a billion: 1.5 s becomes 1,500,000,000. Beyond 9e9 s either way the product
// would near the 64-bit limit, so such values become infinities, and NaN gets no valid flag.
platform::Time time_from_seconds(double seconds) {
    platform::Time time{0, 1'000'000'000, platform::kTimeValid, 0};
    if (std::isnan(seconds))
        time.flags = 0;
    else if (std::isinf(seconds) || std::fabs(seconds) > 9e9)
        time.flags = platform::kTimeValid | (seconds > 0 ? 4u : 8u);  // positive or negative infinity
    else
        time.value = std::llround(seconds * 1e9);
    return time;
}

// No name and an unknown name differ: the first means no attachment, the second throws. The match
// is exact, including case.
platform::YCbCrMatrix ycbcr_matrix_named(const std::optional<std::string>& name) {
    using platform::YCbCrMatrix;
    if (!name) return YCbCrMatrix::Absent;
    static const std::pair<std::string_view, YCbCrMatrix> names[] = {
        {"ITU_R_601_4", YCbCrMatrix::ITU_R_601_4},
        {"ITU_R_709_2", YCbCrMatrix::ITU_R_709_2},
        {"ITU_R_2020", YCbCrMatrix::ITU_R_2020},
        {"SMPTE_240M_1995", YCbCrMatrix::SMPTE_240M_1995},
    };
    for (const auto& [text, matrix] : names)
        if (text == *name) return matrix;
    throw std::invalid_argument("unknown Y'CbCr matrix attachment: " + *name);
}

// Delivers one sample and waits until the delegate has returned, whether or not the pump is
// enabled. False means no known camera, no running output or no delegate to submit to.
bool deliver_sample(const std::string& unique_id, const SampleSetup& sample) {
    auto& w = world();
    platform::CameraRef camera;
    platform::VideoOutputRef output;
    {
        std::lock_guard lock(w.mutex);
        camera = detail::find_camera(w, unique_id);
        if (!camera) return false;
        output = detail::running_output_of(w, camera);
    }
    if (!output) return false;
    uint32_t width, height;
    platform::QueueRef queue;
    {
        std::lock_guard lock(output->mutex);
        // A width or height of 0 stands for the output's own, each on its own: 320 by 0 on a 640
        // by 480 output gives 320 by 480.
        width = sample.width ? sample.width : output->width;
        height = sample.height ? sample.height : output->height;
        queue = output->queue;
    }
    if (!queue) return false;
    // Stays null without a pixel format, and the sample is then submitted without an image.
    PixelBuffer* image = nullptr;
    if (sample.pixel_format) {
        const PictureRenderer renderer(*sample.pixel_format, width, height,
                                       brightness_shift(camera->brightness.load()));
        image = PixelBuffer::create(*sample.pixel_format, width, height);
        renderer.draw(*image, sample.picture_frame);
        image->set_ycbcr_matrix(sample.ycbcr_matrix);
    }
    // Submitted to wait its turn, so a busy queue does not drop it. The image belongs to
    // submit_sample from here on, so nothing is released on failure.
    if (!submit_sample(*output, camera, image, time_from_seconds(sample.presentation_seconds), false))
        return false;
    queue->queue.drain();
    return true;
}

bool deliver_drop(const std::string& unique_id) {
    auto& w = world();
    platform::VideoOutputRef output;
    {
        std::lock_guard lock(w.mutex);
        platform::CameraRef camera = detail::find_camera(w, unique_id);
        if (!camera) return false;
        output = detail::running_output_of(w, camera);
    }
    if (!output || !submit_drop(*output)) return false;
    platform::QueueRef queue;
    {
        // The queue is read again after submitting; a delegate detached in between may have left
        // none, hence the test before draining.
        std::lock_guard lock(output->mutex);
        queue = output->queue;
    }
    if (queue) queue->queue.drain();
    return true;
}

// The list holds weak references, so sessions already destroyed are left out, while stopped ones
// that still exist are counted.
size_t live_sessions() {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    return size_t(std::count_if(w.sessions.begin(), w.sessions.end(),
                                [](const auto& s) { return !s.expired(); }));
}

size_t calls_outside_autorelease_pool() { return world().calls_outside_pool.load(); }

}  // namespace uvc::sim
