// uvc_sim: the test-only control surface of the simulated platform.
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/variant.h>
#include <nanobind/stl/vector.h>

#include "module/detached.h"
#include "module/frame_object.h"
#include "simulated/frame_factory.h"
#include "simulated/pixel_buffer.h"
#include "simulated/world.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

using Code = std::variant<uint32_t, std::string>;  // a number or four characters

uint32_t code_value(const Code& code) {
    if (auto* number = std::get_if<uint32_t>(&code)) return *number;
    const std::string& text = std::get<std::string>(code);
    if (text.size() != 4) throw std::invalid_argument("a four-character code needs 4 characters");
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

using RangeTuple = std::tuple<double, double>;
using FormatTuple = std::tuple<int32_t, int32_t, Code, std::vector<RangeTuple>>;

uvc::sim::Op op_from(const std::string& name) {
    if (auto op = uvc::sim::op_named(name)) return *op;
    throw std::invalid_argument("unknown platform operation: " + name);
}

uvc::platform::Notification notification_from(const std::string& kind) {
    if (kind == "connected") return uvc::platform::Notification::WasConnected;
    if (kind == "disconnected") return uvc::platform::Notification::WasDisconnected;
    throw std::invalid_argument("notification is 'connected' or 'disconnected'");
}

// The platform's names of the three mode kinds and of the modes.
constexpr const char* kModeKinds[] = {"exposure", "focus", "white_balance"};
constexpr const char* kModes[] = {"locked", "automatic", "continuous"};

uvc::platform::ModeKind mode_kind_from(const std::string& kind) {
    for (size_t i = 0; i < std::size(kModeKinds); ++i)
        if (kind == kModeKinds[i]) return static_cast<uvc::platform::ModeKind>(i);
    throw std::invalid_argument("mode kind is 'exposure', 'focus' or 'white_balance'");
}

unsigned mode_bits_from(const std::vector<std::string>& modes) {
    unsigned bits = 0;
    for (const std::string& mode : modes) {
        size_t i = 0;
        while (i < std::size(kModes) && mode != kModes[i]) ++i;
        if (i == std::size(kModes))
            throw std::invalid_argument("mode is 'locked', 'automatic' or 'continuous'");
        bits |= 1u << i;
    }
    return bits;
}

uvc::platform::CameraAccess camera_access_from(const std::string& status) {
    using uvc::platform::CameraAccess;
    static const std::pair<const char*, CameraAccess> names[] = {
        {"not_determined", CameraAccess::NotDetermined},
        {"restricted", CameraAccess::Restricted},
        {"denied", CameraAccess::Denied},
        {"authorized", CameraAccess::Authorized},
    };
    for (const auto& [name, access] : names)
        if (status == name) return access;
    throw std::invalid_argument(
        "camera access is 'not_determined', 'restricted', 'denied' or 'authorized'");
}

// A call that posts notifications, made from a thread the interpreter has
// never seen, as the platform posts them, with this thread detached meanwhile
// so that an observer can attach.
template <typename Post>
auto posted_detached(Post post) {
    return [post](const std::string& unique_id) {
        bool posted = false;
        uvc::bindings::detached detached;
        std::thread poster([&] { posted = post(unique_id); });
        poster.join();
        return posted;
    };
}

nb::object time_or_none(const std::optional<uvc::platform::Time>& time) {
    if (!time) return nb::none();
    return nb::make_tuple(time->value, time->timescale);
}

}  // namespace

NB_MODULE(uvc_sim, m) {
    m.doc() = "Control surface of the simulated camera platform (tests only)";
    uvc::bindings::watch_interpreter_exit();

    m.def("fourcc", [](const std::string& text) { return code_value(text); });

    m.def("make_frame",
          [](Code pixel_format, uint32_t width, uint32_t height, size_t row_padding,
             uint64_t picture_frame, std::optional<uint8_t> fill, double seconds,
             std::optional<std::string> ycbcr_matrix) {
              uvc::sim::FrameRequest request{code_value(pixel_format), width, height,
                                             row_padding, picture_frame, fill, seconds,
                                             uvc::sim::ycbcr_matrix_named(ycbcr_matrix)};
              uvc::sim::MadeFrame made = uvc::sim::make_frame(request);
              return std::make_pair(uvc::bindings::frame_object(made.frame), made.buffer_id);
          },
          "pixel_format"_a, "width"_a, "height"_a, "row_padding"_a = 64,
          "picture_frame"_a = 0, "fill"_a.none() = nb::none(), "seconds"_a = 0.0,
          "ycbcr_matrix"_a.none() = "ITU_R_601_4",
          "A (Frame or None, pixel buffer id) pair made by the delivery path.");

    m.def("buffer_counts", [](uint64_t id) -> std::optional<std::pair<int, int>> {
        auto counts = uvc::sim::pixel_buffer_counts(id);
        if (!counts) return std::nullopt;
        return std::make_pair(counts->retains, counts->locks);
    }, "(retains, locks) of a live pixel buffer, or None once it is freed.");
    m.def("live_pixel_buffers", &uvc::sim::live_pixel_buffers);
    m.def("pixel_buffer_faults", &uvc::sim::pixel_buffer_faults);

    m.def("reset", &uvc::sim::reset_world, "default_camera"_a = true);
    m.def("add_camera",
          [](std::string name, std::string unique_id, bool built_in,
             std::vector<FormatTuple> formats, std::optional<size_t> position) {
              uvc::sim::CameraSetup setup{std::move(name), std::move(unique_id),
                                        built_in ? uvc::platform::DeviceType::BuiltInWideAngleCamera
                                                 : uvc::platform::DeviceType::External,
                                        {}};
              for (auto& [w, h, subtype, ranges] : formats) {
                  uvc::sim::FormatSetup format{w, h, code_value(subtype), {}};
                  for (auto& [lo, hi] : ranges) format.ranges.push_back(uvc::sim::rate_range(lo, hi));
                  setup.formats.push_back(std::move(format));
              }
              uvc::sim::add_camera(std::move(setup), position);
          },
          "name"_a, "unique_id"_a, "built_in"_a = false, "formats"_a = std::vector<FormatTuple>{},
          "position"_a.none() = nb::none());
    m.def("remove_camera", &uvc::sim::remove_camera, "unique_id"_a);
    m.def("set_supported_modes",
          [](const std::string& unique_id, const std::string& kind,
             const std::vector<std::string>& modes) {
              return uvc::sim::set_supported_modes(unique_id, mode_kind_from(kind),
                                                   mode_bits_from(modes));
          },
          "unique_id"_a, "kind"_a, "modes"_a,
          "The exposure, focus or white_balance modes (locked, automatic, continuous) the "
          "camera offers from now on.");
    m.def("move_camera", &uvc::sim::move_camera, "unique_id"_a, "position"_a);

    m.def("ops", [] {
        std::vector<std::string> names;
        for (auto op : uvc::sim::all_ops()) names.emplace_back(uvc::sim::op_name(op));
        return names;
    });
    m.def("inject_exception",
          [](const std::string& op, std::string name, std::string reason, unsigned skip) {
              uvc::sim::inject_exception(op_from(op), std::move(name), std::move(reason), skip);
          },
          "op"_a, "name"_a, "reason"_a, "skip"_a = 0);
    m.def("fail_lock", &uvc::sim::fail_lock, "description"_a.none(), "skip"_a = 0,
          "The next lock after skip fails: NO with an error of this description, or "
          "without one (None).");
    m.def("fail_start_running", &uvc::sim::fail_start_running, "description"_a);
    m.def("set_camera_access",
          [](const std::string& status, std::optional<bool> answer) {
              uvc::sim::set_camera_access(camera_access_from(status), answer);
          },
          "status"_a, "answer"_a.none() = nb::none(),
          "not_determined, restricted, denied or authorized; answer: what the user says when "
          "asked (None: nothing).");
    m.def("camera_access_requests", &uvc::sim::camera_access_requests);
    m.def("sessions_created", &uvc::sim::sessions_created);
    m.def("fail_device_input", &uvc::sim::fail_device_input, "description"_a.none());
    m.def("refuse_add_input", &uvc::sim::refuse_add_input, "refuse"_a);
    m.def("refuse_add_output", &uvc::sim::refuse_add_output, "refuse"_a);
    m.def("clear_faults", &uvc::sim::clear_faults);
    m.def("hold_next_call",
          [](const std::string& name) {
              const auto point = uvc::sim::hold_point_named(name);
              if (!point) throw std::invalid_argument("no hold point named " + name);
              uvc::sim::hold_next_call(*point);
          },
          "call"_a, "The next call of that platform method waits until release_held_call().");
    m.def("call_held", &uvc::sim::call_held);
    m.def("release_held_call", &uvc::sim::release_held_call);

    m.def("camera_state", [](const std::string& unique_id) -> nb::object {
        auto state = uvc::sim::camera_state(unique_id);
        if (!state) return nb::none();
        nb::dict d;
        d["lock_balance"] = state->lock_balance;
        d["active_format"] = state->active_format ? nb::cast(*state->active_format) : nb::none();
        d["active_min_frame_duration"] = time_or_none(state->active_min_frame_duration);
        d["active_max_frame_duration"] = time_or_none(state->active_max_frame_duration);
        d["observers"] = state->observers;
        d["running_sessions"] = state->running_sessions;
        d["output_pixel_format"] = state->output_pixel_format;
        d["output_size"] = nb::make_tuple(state->output_width, state->output_height);
        nb::dict modes;
        for (size_t i = 0; i < std::size(kModeKinds); ++i)
            modes[kModeKinds[i]] = kModes[static_cast<size_t>(state->modes[i])];
        d["modes"] = modes;
        d["brightness"] = state->brightness;
        d["frames_delivered"] = state->frames_delivered;
        d["frames_dropped_late"] = state->frames_dropped_late;
        return d;
    }, "unique_id"_a);

    m.def("post_notification",
          [](const std::string& unique_id, const std::string& kind) {
              const auto name = notification_from(kind);
              return posted_detached([name](const std::string& id) {
                  return uvc::sim::post_notification(id, name);
              })(unique_id);
          },
          "unique_id"_a, "kind"_a);

    m.def("unplug_camera", posted_detached(&uvc::sim::unplug_camera), "unique_id"_a);
    m.def("replug_camera", posted_detached(&uvc::sim::replug_camera), "unique_id"_a);
    m.def("interrupt_session", posted_detached(&uvc::sim::interrupt_session), "unique_id"_a);
    m.def("end_session_interruption", posted_detached(&uvc::sim::end_session_interruption),
          "unique_id"_a);
    m.def("post_session_runtime_error",
          [](const std::string& unique_id, const std::string& description) {
              return posted_detached([&](const std::string& id) {
                  return uvc::sim::post_session_runtime_error(id, description);
              })(unique_id);
          },
          "unique_id"_a, "description"_a);
    m.def("deliver_drop",
          [](const std::string& unique_id) {
              uvc::bindings::detached detached;
              return uvc::sim::deliver_drop(unique_id);
          },
          "unique_id"_a);

    m.def("set_pump_enabled", &uvc::sim::set_pump_enabled, "enabled"_a);
    m.def("deliver_sample",
          [](const std::string& unique_id, std::optional<Code> pixel_format, double seconds,
             uint32_t width, uint32_t height, uint64_t picture_frame,
             std::optional<std::string> ycbcr_matrix) {
              uvc::sim::SampleSetup sample;
              if (pixel_format) sample.pixel_format = code_value(*pixel_format);
              sample.presentation_seconds = seconds;
              sample.width = width;
              sample.height = height;
              sample.picture_frame = picture_frame;
              sample.ycbcr_matrix = uvc::sim::ycbcr_matrix_named(ycbcr_matrix);
              uvc::bindings::detached detached;
              return uvc::sim::deliver_sample(unique_id, sample);
          },
          "unique_id"_a, "pixel_format"_a.none(), "seconds"_a = 0.0, "width"_a = 0,
          "height"_a = 0, "picture_frame"_a = 0,
          "ycbcr_matrix"_a.none() = "ITU_R_601_4");
    m.def("live_sessions", &uvc::sim::live_sessions);
    m.def("calls_outside_autorelease_pool", &uvc::sim::calls_outside_autorelease_pool);
}
