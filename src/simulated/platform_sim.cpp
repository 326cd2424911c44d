// The platform seam on the simulated platform: each call translates to the
// simulated objects and records what a test may want to read back.
#include <algorithm>
#include <limits>
#include <string>
#include <thread>
#include <utility>

#include "macos/platform.h"
#include "model/control_names.h"
#include "simulated/objects.h"
#include "simulated/pump.h"
#include "simulated/world_state.h"

namespace uvc::platform {

using sim::Op;
using sim::detail::raise_if_injected;
using sim::detail::world;

namespace {

// One count per thread, because a pool serves only the thread that opened it. It is a depth and
// not a flag so that closing an inner pool leaves the outer one in force.
thread_local int pool_depth = 0;

// Undoes the seam's opaque handle. The handle must come from this simulation and must not be null,
// since neither is checked here.
sim::PixelBuffer& pixels(PixelBuffer buffer) { return *static_cast<sim::PixelBuffer*>(buffer); }

}  // namespace

// Defined here because the header only declares Pump, and a unique_ptr can delete its object only
// where the type is complete. Resetting the pump joins its thread while the session's other
// members still exist.
Session::~Session() { pump.reset(); }

// The world keeps a plain pointer to the observation, so it has to be erased before the object is
// gone. This takes the world's mutex, which is not recursive: the last reference must not be
// dropped by code that holds it.
SessionObservation::~SessionObservation() {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    std::erase(w.session_observations, this);
}

// The flags are read before the fraction, because an invalid or infinite time carries no usable
// value. A time of 1001 / 30000 gives about 0.0334 seconds.
double time_seconds(const Time& time) {
    if (!(time.flags & kTimeValid)) return std::numeric_limits<double>::quiet_NaN();
    if (time.flags & 4u) return std::numeric_limits<double>::infinity();
    if (time.flags & 8u) return -std::numeric_limits<double>::infinity();
    // A zero timescale gives NaN, like an invalid time, so the division below does not have to
    // deal with it.
    if (time.timescale == 0) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(time.value) / time.timescale;
}

// The token stays null because there are no pooled objects to free here; the pool matters only as
// a level in pool_depth.
AutoreleasePool::AutoreleasePool() : token_(nullptr) { ++pool_depth; }
AutoreleasePool::~AutoreleasePool() { --pool_depth; }

}  // namespace uvc::platform

namespace uvc::sim::detail {

bool inside_autorelease_pool() { return platform::pool_depth > 0; }

// Functions that create platform objects call this. A creation without a pool is counted and goes
// on, so a test finds it in the total afterwards and not at the call.
void note_object_creation() {
    if (!inside_autorelease_pool()) world().calls_outside_pool.fetch_add(1);
}

}  // namespace uvc::sim::detail

namespace uvc::platform {

std::vector<CameraRef> discover_cameras(const std::vector<DeviceType>& device_types) {
    // Holding and raising both come before the mutex is taken. A call held with the world locked
    // would stop every other call that needs the world, including those a test makes meanwhile.
    sim::detail::wait_if_held(sim::HoldPoint::DiscoverCameras);
    raise_if_injected(Op::DiscoverCameras);
    sim::detail::note_object_creation();
    auto& w = world();
    std::lock_guard lock(w.mutex);
    std::vector<CameraRef> found;
    // Cameras come out in the order the world lists them, whatever the order of the requested
    // types; no match gives an empty list.
    for (const auto& camera : w.cameras)
        if (std::find(device_types.begin(), device_types.end(), camera->type) != device_types.end())
            found.push_back(camera);
    return found;
}

CameraAccess camera_access() {
    std::lock_guard lock(world().mutex);
    return world().access;
}

// When this returns, completion has either run to its end on another thread or will never run. The
// request is counted in both cases.
void request_camera_access(std::function<void(bool granted)> completion) {
    auto& w = world();
    std::optional<bool> answer;
    {
        std::lock_guard lock(w.mutex);
        ++w.access_requests;
        // Access already granted answers true. An undecided state takes the answer the test
        // arranged, which may be none at all. Any other state answers false without asking.
        if (w.access == CameraAccess::Authorized || w.access == CameraAccess::NotDetermined)
            answer = w.access == CameraAccess::Authorized ? std::optional(true) : w.access_answer;
        else
            answer = false;
    }
    if (!answer) return;  // the user never answers
    // Answered on a thread of its own, as the platform does.
    std::thread([&] {
        {
            std::lock_guard lock(w.mutex);
            w.access = *answer ? CameraAccess::Authorized : CameraAccess::Denied;
        }
        // Called after the mutex is released, so completion may itself call camera_access, which
        // locks the same mutex.
        completion(*answer);
    }).join();
}

std::string camera_localized_name(const Camera& camera) { return camera.name; }
std::string camera_unique_id(const Camera& camera) { return camera.unique_id; }
// Compares objects and not ids, so a camera plugged in again differs from its former self although
// its unique id is the same.
bool camera_same(const Camera& a, const Camera& b) { return &a == &b; }

std::vector<CameraFormatRef> camera_formats(const Camera& camera) {
    sim::detail::wait_if_held(sim::HoldPoint::Formats);
    raise_if_injected(Op::Formats);
    return camera.formats;
}

// Keeps a balance and no owner: nested locks add up, and each successful one needs its own unlock.
// An arranged failure leaves the balance alone.
LockResult camera_lock_for_configuration(Camera& camera) {
    raise_if_injected(Op::LockForConfiguration);
    auto& w = world();
    std::lock_guard lock(w.mutex);
    if (w.lock_failure) {
        // The failure counts down over the locks it lets pass. With skip at 1 the first lock
        // succeeds and brings it to 0, and the second fails.
        if (w.lock_failure->skip == 0) {
            LockResult failed{false, std::move(w.lock_failure->error)};
            // Clearing the failure makes it strike once. The error has been moved into the result
            // just before.
            w.lock_failure.reset();
            return failed;
        }
        --w.lock_failure->skip;
    }
    ++camera.lock_balance;
    return {true, std::nullopt};
}

void camera_unlock_for_configuration(Camera& camera) {
    raise_if_injected(Op::UnlockForConfiguration);
    std::lock_guard lock(world().mutex);
    // The balance has no floor at zero, so an unlock too many shows as a negative lock_balance in
    // camera_state.
    --camera.lock_balance;
}

namespace {

// The platform raises when the camera is configured without holding its lock.
void require_configuration_lock(const Camera& camera, const char* selector) {
    // Reads the balance, so the caller must already hold the world's mutex. It proves that
    // somebody locked the camera, not that this caller did.
    if (camera.lock_balance <= 0)
        throw PlatformException("NSGenericException",
                                std::string(selector) + " called without lockForConfiguration:");
}

}  // namespace

// An injected exception comes before the lock check, here and in the other setters, so a test gets
// the exception it asked for even when the camera is unlocked.
void camera_set_active_format(Camera& camera, const CameraFormat& format) {
    raise_if_injected(Op::SetActiveFormat);
    std::lock_guard lock(world().mutex);
    require_configuration_lock(camera, "setActiveFormat:");
    // Only the address is kept. The format has to be one that the camera's own list keeps alive.
    camera.active_format = &format;
}

void camera_set_active_video_min_frame_duration(Camera& camera, const Time& duration) {
    raise_if_injected(Op::SetActiveVideoMinFrameDuration);
    std::lock_guard lock(world().mutex);
    require_configuration_lock(camera, "setActiveVideoMinFrameDuration:");
    // The duration is stored as given, without comparing it to the frame rate ranges of the active
    // format.
    camera.active_min_frame_duration = duration;
}

void camera_set_active_video_max_frame_duration(Camera& camera, const Time& duration) {
    raise_if_injected(Op::SetActiveVideoMaxFrameDuration);
    std::lock_guard lock(world().mutex);
    require_configuration_lock(camera, "setActiveVideoMaxFrameDuration:");
    camera.active_max_frame_duration = duration;
}

namespace {

// Both tables are indexed by ModeKind and must follow its order; otherwise an exception injected
// for focus would strike another mode.
constexpr Op kSetModeOps[] = {Op::SetExposureMode, Op::SetFocusMode, Op::SetWhiteBalanceMode};
constexpr const char* kModeKindNames[] = {"exposure", "focus", "white balance"};

// Tests one bit of the mask. With 5 (bits 0 and 2) the mode of value 1 gives 5 & 2 = 0 and is
// refused. The caller holds the world's mutex.
bool supports(const Camera& camera, ModeKind kind, AutomationMode mode) {
    return camera.supported_modes[static_cast<size_t>(kind)] & (1u << static_cast<unsigned>(mode));
}

}  // namespace

bool camera_is_mode_supported(const Camera& camera, ModeKind kind, AutomationMode mode) {
    std::lock_guard lock(world().mutex);
    return supports(camera, kind, mode);
}

AutomationMode camera_mode(const Camera& camera, ModeKind kind) {
    std::lock_guard lock(world().mutex);
    return camera.modes[static_cast<size_t>(kind)];
}

void camera_set_mode(Camera& camera, ModeKind kind, AutomationMode mode) {
    raise_if_injected(kSetModeOps[static_cast<size_t>(kind)]);
    std::lock_guard lock(world().mutex);
    // The operation's name doubles as the selector in the error text. It is passed on as a C
    // string, so the names have to end in a null character.
    require_configuration_lock(camera, sim::op_name(kSetModeOps[static_cast<size_t>(kind)]).data());
    // Checked after the lock, so an unsupported mode on an unlocked camera reports the missing
    // lock. A refused mode leaves the current one unchanged.
    if (!supports(camera, kind, mode))
        throw PlatformException("NSInvalidArgumentException",
                                std::string("unsupported ") + kModeKindNames[static_cast<size_t>(kind)] +
                                    " mode " + std::to_string(static_cast<int>(mode)));
    // Adjusting once ends locked; here the adjustment is instant.
    camera.modes[static_cast<size_t>(kind)] =
        mode == AutomationMode::Automatic ? AutomationMode::Locked : mode;
}

// Brightness is the single adjustment offered, from 0 to 255 in steps of 1. Its value is atomic,
// so it is read without the world's mutex.
std::vector<Adjustment> camera_adjustments(const Camera& camera) {
    return {{std::string(control_names::kBrightness), 0, 255, 1, sim::kDefaultBrightness, camera.brightness.load()}};
}

void camera_set_adjustment(Camera& camera, const std::string& name, int64_t value) {
    raise_if_injected(Op::SetAdjustment);
    std::lock_guard lock(world().mutex);
    require_configuration_lock(camera, "setAdjustment");
    // These bounds repeat the ones camera_adjustments reports, so the two must change together. A
    // value outside them is refused, not clamped.
    if (name != control_names::kBrightness || value < 0 || value > 255)
        throw PlatformException("NSInvalidArgumentException",
                                "no adjustment " + name + " = " + std::to_string(value));
    camera.brightness.store(value);
}

Dimensions format_dimensions(const CameraFormat& format) { return {format.width, format.height}; }
uint32_t format_media_subtype(const CameraFormat& format) { return format.media_subtype; }
std::vector<FrameRateRangeRef> format_frame_rate_ranges(const CameraFormat& format) {
    return format.ranges;
}
double range_min_frame_rate(const FrameRateRange& range) { return range.min_frame_rate; }
double range_max_frame_rate(const FrameRateRange& range) { return range.max_frame_rate; }
Time range_min_frame_duration(const FrameRateRange& range) { return range.min_frame_duration; }

SessionRef session_create() {
    raise_if_injected(Op::SessionCreate);
    sim::detail::note_object_creation();
    auto session = std::make_shared<Session>();
    auto& w = world();
    std::lock_guard lock(w.mutex);
    // The world holds sessions weakly and does not keep them alive. Entries of dead ones are
    // dropped at each creation, so the list does not grow without end, while sessions_created
    // still counts them all.
    std::erase_if(w.sessions, [](const auto& weak) { return weak.expired(); });
    w.sessions.push_back(session);
    ++w.sessions_created;
    return session;
}

namespace {

// As the platform does on macOS with the session's default preset: each
// input camera that is not locked for configuration gets the format the
// preset picks (the largest) and that format's default frame durations. A
// camera locked by its owner keeps what its owner set.
void apply_preset_to_unlocked_cameras(Session& session) {
    // The inputs are copied under the session's mutex, which is released before the world's is
    // taken. The two are not held together here, so no locking order arises between them, and the
    // copied references keep the inputs alive.
    std::vector<DeviceInputRef> inputs;
    {
        std::lock_guard lock(session.mutex);
        inputs = session.inputs;
    }
    std::lock_guard lock(world().mutex);
    for (const auto& input : inputs) {
        Camera& camera = *input->camera;
        if (camera.lock_balance > 0 || camera.formats.empty()) continue;
        const CameraFormat* largest = nullptr;
        // Areas are compared in 64 bits, since the product of two 32-bit sides can overflow.
        // 1920x1080 (2073600) beats 1280x720 (921600); of equal areas the first listed stays.
        for (const auto& format : camera.formats)
            if (!largest || int64_t(format->width) * format->height >
                                int64_t(largest->width) * largest->height)
                largest = format.get();
        camera.active_format = largest;
        // Durations set for the former format are cleared first, so a format without ranges ends
        // up with none instead of keeping values that were not chosen for it.
        camera.active_min_frame_duration.reset();
        camera.active_max_frame_duration.reset();
        // Both limits take the shortest duration of the first range, which fixes the camera at
        // that range's highest rate. A first range of up to 30 frames a second gives 1/30 second
        // for both.
        if (!largest->ranges.empty()) {
            camera.active_min_frame_duration = largest->ranges.front()->min_frame_duration;
            camera.active_max_frame_duration = largest->ranges.front()->min_frame_duration;
        }
    }
}

}  // namespace

// Configuration changes apply at once here; committing is when the preset
// takes the cameras it may.
void session_begin_configuration(Session&) { raise_if_injected(Op::BeginConfiguration); }

void session_commit_configuration(Session& session) {
    raise_if_injected(Op::CommitConfiguration);
    // An owner that wants to keep its own format must hold the configuration lock here and again
    // during session_start_running, which applies the preset as well.
    apply_preset_to_unlocked_cameras(session);
}

// The refusal is read under the world's mutex and the inputs under the session's, one after the
// other. An input that is already in the session is refused too.
bool session_can_add_input(Session& session, DeviceInput& input) {
    raise_if_injected(Op::CanAddInput);
    {
        std::lock_guard lock(world().mutex);
        if (world().refuse_input) return false;
    }
    std::lock_guard lock(session.mutex);
    return std::none_of(session.inputs.begin(), session.inputs.end(),
                        [&](const auto& i) { return i.get() == &input; });
}

void session_add_input(Session& session, DeviceInput& input) {
    raise_if_injected(Op::AddInput);
    std::lock_guard lock(session.mutex);
    // Adding does not ask session_can_add_input again; that is the caller's step. The session
    // shares ownership, so the input must already belong to a shared_ptr.
    session.inputs.push_back(input.shared_from_this());
}

bool session_can_add_output(Session& session, VideoOutput& output) {
    raise_if_injected(Op::CanAddOutput);
    {
        std::lock_guard lock(world().mutex);
        if (world().refuse_output) return false;
    }
    std::lock_guard lock(session.mutex);
    return std::none_of(session.outputs.begin(), session.outputs.end(),
                        [&](const auto& o) { return o.get() == &output; });
}

void session_add_output(Session& session, VideoOutput& output) {
    raise_if_injected(Op::AddOutput);
    std::lock_guard lock(session.mutex);
    session.outputs.push_back(output.shared_from_this());
}

void session_start_running(Session& session) {
    sim::detail::wait_if_held(sim::HoldPoint::StartRunning);
    raise_if_injected(Op::StartRunning);
    std::optional<std::string> failure;
    {
        std::lock_guard lock(world().mutex);
        // Taking the failure out while reading it makes it count for one start, so the next
        // attempt can succeed.
        failure = std::exchange(world().start_failure, std::nullopt);
    }
    if (failure) {  // the session does not run, and says why
        // Events are posted with neither mutex held by this function, so a handler that asks
        // session_is_running does not block on it.
        sim::detail::post_session_event(session, SessionEvent::RuntimeError, failure);
        return;
    }
    apply_preset_to_unlocked_cameras(session);
    {
        std::lock_guard lock(session.mutex);
        // A second start keeps the existing pump and posts no further start event.
        if (session.running) return;
        session.running = true;
        // Without both an input and an output there is nothing to deliver, so the session counts
        // as running but has no pump. With several, the first of each is used.
        if (!session.inputs.empty() && !session.outputs.empty())
            session.pump = std::make_unique<sim::Pump>(session.inputs.front()->camera,
                                                       session.outputs.front());
    }
    sim::detail::post_session_event(session, SessionEvent::DidStartRunning);
}

void session_stop_running(Session& session) {
    sim::detail::wait_if_held(sim::HoldPoint::StopRunning);
    std::unique_ptr<sim::Pump> pump;
    {
        std::lock_guard lock(session.mutex);
        session.running = false;
        // The pump is moved out under the mutex and joined after its release, so
        // session_is_running does not have to wait for the join. On a session without a pump the
        // reset does nothing.
        pump = std::move(session.pump);
    }
    pump.reset();  // joins the pump: nothing new is submitted afterwards
}

bool session_is_running(Session& session) {
    std::lock_guard lock(session.mutex);
    return session.running;
}

SessionObservationRef session_observe(Session& session, SessionEventHandler handler) {
    auto observation = std::make_shared<SessionObservation>(&session, std::move(handler));
    auto& w = world();
    std::lock_guard lock(w.mutex);
    // Only the plain pointer is recorded. The caller owns the observation and has to keep the
    // returned reference for as long as it wants events, since dropping it withdraws the handler.
    w.session_observations.push_back(observation.get());
    return observation;
}

DeviceInputResult device_input_create(Camera& camera) {
    raise_if_injected(Op::DeviceInputCreate);
    sim::detail::note_object_creation();
    auto& w = world();
    std::lock_guard lock(w.mutex);
    if (w.input_failure) {
        DeviceInputResult failed{nullptr, std::move(*w.input_failure)};
        // Moving the text out leaves the optional engaged, so it has to be reset for the failure
        // to strike one creation only.
        w.input_failure.reset();
        return failed;
    }
    // The input shares ownership of the camera, so the camera object lives on while an input uses
    // it, even after the world has dropped it.
    return {std::make_shared<DeviceInput>(camera.shared_from_this()), std::nullopt};
}

VideoOutputRef video_output_create() {
    raise_if_injected(Op::VideoOutputCreate);
    sim::detail::note_object_creation();
    return std::make_shared<VideoOutput>();
}

void video_output_set_always_discards_late_video_frames(VideoOutput& output, bool discard) {
    raise_if_injected(Op::SetAlwaysDiscardsLateVideoFrames);
    std::lock_guard lock(output.mutex);
    output.discards_late_frames = discard;
}

void video_output_set_video_settings(VideoOutput& output, uint32_t pixel_format, uint32_t width,
                                     uint32_t height) {
    raise_if_injected(Op::SetVideoSettings);
    std::lock_guard lock(output.mutex);
    output.pixel_format = pixel_format;
    output.width = width;
    output.height = height;
}

void video_output_set_sample_buffer_delegate(VideoOutput& output, DelegatePeer* peer,
                                             Queue* queue) {
    // Only setting a delegate can be made to raise. Clearing it with a null peer cannot, so an
    // injected exception does not disturb teardown.
    if (peer) raise_if_injected(Op::SetSampleBufferDelegate);
    std::lock_guard lock(output.mutex);
    // The output keeps the peer and the queue alive, but the peer refers to its delegate weakly,
    // so an output does not prolong the delegate's life.
    output.peer = peer ? peer->shared_from_this() : nullptr;
    output.queue = queue ? queue->shared_from_this() : nullptr;
}

QueueRef queue_create(const char* /*label: nothing here shows it*/) {
    return std::make_shared<Queue>();
}

void queue_drain(Queue& queue) { queue.queue.drain(); }

DelegatePeerRef delegate_peer_create(const std::weak_ptr<CaptureDelegate>& delegate) {
    return std::make_shared<DelegatePeer>(delegate);
}

void notification_add_observer(DelegatePeer& peer, Notification name, Camera* object) {
    raise_if_injected(Op::AddObserver);
    auto& w = world();
    std::lock_guard lock(w.mutex);
    // The peer's address is stored next to its reference so that removal can compare it directly.
    w.observers.push_back({name, object, &peer, peer.shared_from_this()});
}

void notification_remove_observer(DelegatePeer& peer, Notification name, Camera* object) {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    // Peer, name and object must all match, and every such entry goes, so one removal undoes
    // repeated registrations. Without a match nothing happens.
    std::erase_if(w.observers, [&](const auto& o) {
        return o.peer == &peer && o.name == name && o.object == object;
    });
}

// Hands out the sample's pointer without a retain. Code that keeps the image longer than the
// sample must retain it and release it later.
PixelBuffer sample_buffer_image_buffer(SampleBuffer& sample) { return sample.image; }
Time sample_buffer_presentation_time(SampleBuffer& sample) { return sample.presentation_time; }

bool pixel_buffer_lock_read_only(PixelBuffer buffer) noexcept { return pixels(buffer).lock_read_only(); }
void pixel_buffer_unlock_read_only(PixelBuffer buffer) noexcept { pixels(buffer).unlock_read_only(); }
void pixel_buffer_retain(PixelBuffer buffer) noexcept { pixels(buffer).retain(); }
void pixel_buffer_release(PixelBuffer buffer) noexcept { pixels(buffer).release(); }
size_t pixel_buffer_width(PixelBuffer buffer) noexcept { return pixels(buffer).width(); }
size_t pixel_buffer_height(PixelBuffer buffer) noexcept { return pixels(buffer).height(); }
uint32_t pixel_buffer_pixel_format(PixelBuffer buffer) noexcept { return pixels(buffer).pixel_format(); }

// A buffer with several planes has no single base address and gives null, which sends the caller
// to the per-plane functions. A packed buffer gives null as well while it is not locked.
uint8_t* pixel_buffer_base_address(PixelBuffer buffer) noexcept {
    auto& p = pixels(buffer);
    return p.is_planar() ? nullptr : p.address_of_plane(0);
}

size_t pixel_buffer_bytes_per_row(PixelBuffer buffer) noexcept {
    auto& p = pixels(buffer);
    return p.is_planar() ? 0 : p.plane(0).bytes_per_row;
}

// The reverse of the packed case: a packed buffer gives null here even for plane 0. For a planar
// one, address_of_plane checks the lock and the index.
uint8_t* pixel_buffer_base_address_of_plane(PixelBuffer buffer, size_t plane) noexcept {
    auto& p = pixels(buffer);
    return p.is_planar() ? p.address_of_plane(plane) : nullptr;
}

size_t pixel_buffer_bytes_per_row_of_plane(PixelBuffer buffer, size_t plane) noexcept {
    auto& p = pixels(buffer);
    // The stride is plain layout data and can be read without a lock. The index is checked first
    // because plane() itself does not, and 0 stands for no such plane.
    return p.is_planar() && plane < p.plane_count() ? p.plane(plane).bytes_per_row : 0;
}

YCbCrMatrix pixel_buffer_ycbcr_matrix(PixelBuffer buffer) noexcept {
    return pixels(buffer).ycbcr_matrix();
}

}  // namespace uvc::platform
