// Device, list_devices and open.
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/function.h>
#include <nanobind/stl/map.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "model/control.h"
#include "model/device.h"
#include "module/bindings.h"
#include "module/callable_registry.h"
#include "module/callback_bridge.h"
#include "module/detached.h"
#include "module/frame_iteration.h"
#include "module/frame_object.h"
#include "module/waiting.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace uvc::bindings {

namespace {

using Callable = std::optional<nb::object>;

// Must run attached, since it creates callback bridges, which take Python references. An omitted
// callback and an explicit None are treated alike: neither gets a bridge nor a registry entry.
std::shared_ptr<Device> with_callbacks(std::shared_ptr<Device> opened,
                                       const Callable& on_connected,
                                       const Callable& on_disconnected) {
    // Wrapped before anything is registered: the registry is keyed by the raw device pointer, and
    // only the tracked pointer's deleter removes that entry. If a later step here throws, that
    // deleter still runs, so no entry outlives the device under an address that could be reused.
    std::shared_ptr<Device> device = tracked(std::move(opened));
    if (on_connected && !on_connected->is_none()) {
        CallbackBridge bridge(*on_connected);
        // Remembered before the device gets it, so the collector can see the callable from the
        // moment the device holds it. The registry's copy and the device's share one reference, so
        // switching off the former silences the latter.
        remember_callback(*device, bridge);
        device->set_on_connected(std::move(bridge));
    }
    if (on_disconnected && !on_disconnected->is_none()) {
        CallbackBridge bridge(*on_disconnected);
        remember_callback(*device, bridge);
        device->set_on_disconnected(std::move(bridge));
    }
    return device;
}

// Opening lists the cameras afresh, opening and querying each: the
// interpreter is released meanwhile. The callbacks are installed attached,
// once the device is open.
template <typename Which>
std::shared_ptr<Device> open_detached(Which which) {
    // The guard is destroyed after the result is built, or while an exception unwinds, so callers
    // are attached again either way. The argument is taken by value, so the detached call reads
    // its own copy and not an object Python code might change.
    detached released;
    return open_device_impl(which);
}

std::shared_ptr<Device> open_by_index(uint32_t index, Callable on_connected,
                                      Callable on_disconnected) {
    // Opening finishes before with_callbacks is entered; if it throws, no bridge has been made and
    // the registry is untouched.
    return with_callbacks(open_detached(index), on_connected, on_disconnected);
}

std::shared_ptr<Device> open_by_info(const DeviceInfo& info, Callable on_connected,
                                     Callable on_disconnected) {
    return with_callbacks(open_detached(info), on_connected, on_disconnected);
}

// Supplying a traverse slot makes nanobind create a type the cycle collector tracks. Finalize and
// clear work as a pair: bridges are switched off first, then dropped. The zero entry ends the
// list.
PyType_Slot device_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(&device_traverse)},
    {Py_tp_finalize, reinterpret_cast<void*>(&device_finalize)},
    {Py_tp_clear, reinterpret_cast<void*>(&device_clear)},
    {0, nullptr},
};

// A record of its own rather than a view into the device: a view would have
// to keep the device alive through a link the cycle collector cannot see, so
// a device reachable only through its own callback by way of its info would
// never be collected.
DeviceInfo info_of(const Device& device) { return device.info(); }

nb::object get_frame(Device& device) { return get_frame_of(device); }

// The timeout is a Python object, so it is converted here, still attached, before the wait begins.
// The binding takes no lock_self, unlike get_frame, so a waiting thread does not keep the object
// locked against a stop() from another thread.
nb::object wait_frame(Device& device, nb::handle timeout) {
    return wait_frame_of(device, wait_limit(timeout));
}

// Any int reaches the control's checks: one beyond 64 bits, which no camera
// takes, is refused in the control's own words (only a button takes it).
void set_control(Device& device, const std::string& name, nb::handle value) {
    // Stays 0 when the conversion below fails, and that 0 is what set_control receives if the
    // oversized value passes the check.
    int64_t number = 0;
    // 9223372036854775807 still fits and skips this block; 9223372036854775808 does not and enters
    // it.
    if (!nb::try_cast(value, number)) {
        // An int, or what stands for one (__index__); a float stays a TypeError.
        const nb::object whole = nb::steal(PyNumber_Index(value.ptr()));
        // PyNumber_Index has already set the Python exception; python_error picks it up and
        // carries it to the caller.
        if (!whole) throw nb::python_error();
        // Copied into a std::string because the temporary nb::str, which owns the characters, is
        // gone at the end of this statement.
        const std::string text = nb::str(whole).c_str();
        // Declared outside the detached scope so that the list is still there for the lookup and
        // check that follow it.
        std::vector<Control> controls;
        {
            detached released;
            controls = device.controls();
        }
        check_control_value_beyond_64_bits(find_control(controls, name), text);
    }
    detached released;
    device.set_control(name, number);
}

nb::dict stats_of(Device& device) {
    // One stats() call fills the whole record; the caller gets a fresh dict that does not change
    // as capture goes on.
    const CaptureStats stats = device.stats();
    nb::dict record;
    record["delivered"] = stats.delivered;
    record["dropped"] = stats.dropped;
    record["replaced"] = stats.replaced;
    record["damaged"] = stats.damaged;
    record["warnings"] = stats.warnings;
    record["copied"] = stats.copied;
    record["restarts"] = stats.restarts;
    record["buffers"] = stats.buffers;
    return record;
}

// Bound with the reference policy, so nanobind finds the existing Python object for this address
// and "with" yields the same Device rather than a copy.
Device& enter(Device& device) { return device; }

void exit(Device& device, nb::handle, nb::handle, nb::handle) {
    // Leaving the block after an explicit stop() does nothing. Returning None lets an exception
    // raised in the block propagate.
    if (!device.is_running()) return;
    // A callback on another thread needs the interpreter to run, so it is not held while capture
    // stops.
    detached released;
    device.stop();
}

}  // namespace

void bind_device(nb::module_& m) {
    bind_once<Device>(m, "Device", [&] {
        // The default argument is converted to a Python object right here, so Format has to be
        // bound before Device.
        nb::object mjpeg = nb::cast(Format::MJPEG);
        nb::class_<Device>(m, "Device", nb::type_slots(device_slots))
            .def("start", &Device::start, "width"_a, "height"_a, "fps"_a,
                 nb::arg("capture_format") = mjpeg, nb::arg("output_format").none() = nb::none(),
                 nb::lock_self(), nb::call_guard<detached>(), "Start capturing")
            .def("stop", &Device::stop, nb::lock_self(), nb::call_guard<detached>(),
                 "Stop capturing")
            .def("get_frame", &get_frame, nb::lock_self(),
                 nb::sig("def get_frame(self) -> object"), "Get next frame")
            .def("wait_frame", &wait_frame, nb::arg("timeout").none() = nb::none(),
                 nb::sig("def wait_frame(self, timeout: float | None = None) -> object"),
                 "Wait for the next frame; None on timeout, stop or unplug")
            .def("reader", &reader_of, nb::arg("depth") = 1,
                 "A Reader of every frame delivered from now on, keeping the newest depth untaken")
            .def(
                "frames",
                [](std::shared_ptr<Device> device, nb::handle timeout) {
                    // The timeout is converted when frames() is called, not at the first
                    // iteration. The iteration shares ownership of the device, so it stays alive
                    // while the iterator does.
                    return FrameIteration{std::move(device), wait_limit(timeout)};
                },
                nb::arg("timeout").none() = nb::none(),
                nb::sig("def frames(self, timeout: float | None = None) -> FrameIterator"),
                "Iterate over frames until capture stops; TimeoutError after timeout s without one")
            .def("stats", &stats_of,
                 "Frame counts since start: delivered, dropped, replaced, damaged, warnings, copied, restarts; and buffers, the driver's buffers the stream has")
            .def_prop_ro("is_running", &Device::is_running)
            .def_prop_ro("info", &info_of, nb::rv_policy::move)
            .def("get_supported_formats", &Device::get_supported_formats, nb::lock_self(),
                 nb::call_guard<detached>(), "Get list of FormatInfo")
            // camera controls
            .def("controls", &Device::controls, nb::lock_self(), nb::call_guard<detached>(),
                 "List the camera's controls with their current values")
            .def("get_control", &Device::get_control, "name"_a, nb::lock_self(),
                 nb::call_guard<detached>(), "Get the current value of a control")
            .def("set_control", &set_control, "name"_a, "value"_a, nb::lock_self(),
                 nb::sig("def set_control(self, name: str, value: int) -> None"),
                 "Set a control's value")
            .def("__enter__", &enter, nb::rv_policy::reference, "Enter context manager")
            .def("__exit__", &exit, nb::arg().none(), nb::arg().none(), nb::arg().none(),
                 "Exit context manager");
    });
}

// Not wrapped in bind_once: functions belong to the module object, so a second module object needs
// its own definitions.
void bind_functions(nb::module_& m) {
    m.def("list_devices", &list_devices_impl, nb::call_guard<detached>(),
          "List available UVC devices");
    // Overloads are tried in order of definition. An index that is negative or above 4294967295
    // does not convert to uint32_t and matches neither overload, which ends in a TypeError.
    m.def("open", &open_by_index, "index"_a, nb::arg("on_connected").none() = nb::none(),
          nb::arg("on_disconnected").none() = nb::none(), "Open device by index");
    m.def("open", &open_by_info, "info"_a, nb::arg("on_connected").none() = nb::none(),
          nb::arg("on_disconnected").none() = nb::none(), "Open device by DeviceInfo");
}

}  // namespace uvc::bindings
