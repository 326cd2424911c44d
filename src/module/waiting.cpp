#include "module/waiting.h"

#include <cmath>
#include <memory>
#include <stdexcept>

#include "module/detached.h"
#include "module/frame_object.h"

namespace nb = nanobind;

namespace uvc::bindings {

namespace {

// Longer than this many seconds is no limit at all (and would overflow).
constexpr double kUnlimitedWaitSeconds = 1e9;

// Seconds as a double, from any real number: one too large for a double
// (10**400) is infinite, with its sign. Anything else is a TypeError.
double seconds_of(nb::handle timeout) {
    const double seconds = PyFloat_AsDouble(timeout.ptr());
    if (seconds != -1.0 || !PyErr_Occurred()) return seconds;
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw nb::python_error();
    PyErr_Clear();
    const int positive = PyObject_RichCompareBool(timeout.ptr(), nb::int_(0).ptr(), Py_GT);
    if (positive < 0) throw nb::python_error();
    return positive ? HUGE_VAL : -HUGE_VAL;
}

}  // namespace

std::optional<std::chrono::nanoseconds> wait_limit(nb::handle timeout) {
    if (timeout.is_none()) return std::nullopt;
    const double seconds = seconds_of(timeout);
    if (!(seconds >= 0.0))
        throw std::invalid_argument("timeout must be a non-negative number of seconds or None");
    if (seconds >= kUnlimitedWaitSeconds) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(seconds));
}

nb::object get_frame_of(FrameSource& source) {
    std::shared_ptr<Frame> frame;
    {
        detached released;
        frame = source.get_frame();
    }
    return frame_object(std::move(frame));
}

nb::object wait_frame_of(FrameSource& source, std::optional<std::chrono::nanoseconds> limit) {
    std::shared_ptr<Frame> frame;
    bool raised = false;
    {
        detached released;
        frame = source.wait_frame(limit, [&] {
            released.attached_for([&] { raised = PyErr_CheckSignals() != 0; });
            return raised;
        });
    }
    if (raised) throw nb::python_error();
    return frame_object(std::move(frame));
}

}  // namespace uvc::bindings
