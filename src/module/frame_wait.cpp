/*
 * An asyncio-style future that carries no value: it only tells a waiting task to look again. A
 * wait starts as Waiting and leaves that state once, through wake, cancel, abandon or clear; the
 * state changes before callbacks leave the list, so a callback that comes back in finds it done.
 * wake calls callbacks directly, while cancel and late additions go through the loop's call_soon.
 * The task then calls result, which returns None after a wake and raises after a cancellation.
 */
#include "module/frame_wait.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "module/bindings.h"
#include "module/collected_type.h"

namespace nb = nanobind;

namespace uvc::bindings {

namespace {

PyObject* cancelled_error() {
    // Looked up on first use; the released reference is never dropped, so the pointer stays valid
    // for later calls.
    static PyObject* const type =
        nb::object(nb::module_::import_("asyncio").attr("CancelledError")).release().ptr();
    return type;
}

}  // namespace

bool FrameWait::wake() {
    if (done()) return false;
    state_ = State::Woken;
    // Taken out first, since a callback may add or remove callbacks while the loop below runs.
    std::vector<Callback> callbacks = std::move(callbacks_);
    callbacks_.clear();
    const nb::object self = nb::find(this);  // a callback may drop the last other reference
    for (const Callback& callback : callbacks) {
        PyObject* context = callback.context.is_none() ? nullptr : callback.context.ptr();
        if (context && PyContext_Enter(context) != 0) {
            // An error is reported rather than thrown, so the remaining callbacks still run; this
            // one is skipped, as its context was not entered.
            nb::python_error().discard_as_unraisable("FrameWait");
            continue;
        }
        PyObject* returned = PyObject_CallOneArg(callback.function.ptr(), self.ptr());
        if (!returned) nb::python_error().discard_as_unraisable(callback.function);
        Py_XDECREF(returned);
        if (context && PyContext_Exit(context) != 0)
            nb::python_error().discard_as_unraisable("FrameWait");
    }
    return true;
}

void FrameWait::schedule(const Callback& callback) {
    // The loop's handle holds this reference, which keeps the wait alive until the callback has
    // run.
    nb::object self = nb::find(this);
    if (callback.context.is_none())
        loop_.attr("call_soon")(callback.function, self);
    else
        loop_.attr("call_soon")(callback.function, self, nb::arg("context") = callback.context);
}

void FrameWait::add_done_callback(nb::object callback, nb::object context) {
    Callback added{std::move(callback), std::move(context)};
    // A callback added after the end would never be called from the list, so it goes to the loop
    // at once.
    if (done())
        schedule(added);
    else
        callbacks_.push_back(std::move(added));
}

size_t FrameWait::remove_done_callback(nb::handle callback) {
    return std::erase_if(callbacks_, [&](const Callback& kept) {
        // Python equality, not identity: each access to a bound method makes a new object, equal
        // to the last.
        return kept.function.equal(callback);
    });
}

bool FrameWait::cancel(nb::object message) {
    if (done()) return false;
    state_ = State::Cancelled;
    message_ = std::move(message);
    std::vector<Callback> callbacks = std::move(callbacks_);
    callbacks_.clear();
    for (const Callback& callback : callbacks) schedule(callback);
    return true;
}

void FrameWait::result() const {
    if (state_ == State::Waiting) {
        nb::object invalid = nb::module_::import_("asyncio").attr("InvalidStateError");
        PyErr_SetString(invalid.ptr(), "Result is not set.");
        throw nb::python_error();
    }
    // Woken returns normally without a frame; NextFrame::step takes that itself.
    if (state_ != State::Cancelled) return;
    if (message_.is_valid() && !message_.is_none())
        PyErr_SetObject(cancelled_error(), message_.ptr());
    else
        PyErr_SetNone(cancelled_error());
    throw nb::python_error();
}

int FrameWait::traverse(visitproc visit, void* arg) const {
    Py_VISIT(loop_.ptr());
    Py_VISIT(message_.ptr());
    for (const Callback& callback : callbacks_) {
        Py_VISIT(callback.function.ptr());
        Py_VISIT(callback.context.ptr());
    }
    return 0;
}

void FrameWait::clear() noexcept {
    // The members are emptied into locals before their references drop, because dropping them can
    // run code that reaches this object again.
    state_ = State::Cancelled;
    std::vector<Callback> callbacks = std::move(callbacks_);
    callbacks_.clear();
    nb::object loop = std::move(loop_);
    nb::object message = std::move(message_);
}

namespace {

PyType_Slot frame_wait_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(&traverse_slot<FrameWait>)},
    {Py_tp_clear, reinterpret_cast<void*>(&clear_slot<FrameWait>)},
    {0, nullptr}};

}  // namespace

nb::object new_frame_wait(nb::object loop) {
    return nb::cast(new FrameWait(std::move(loop)), nb::rv_policy::take_ownership);
}

void bind_frame_wait(nb::module_& m) {
    // Private: only ever seen by the task that waits on it.
    bind_once<FrameWait>(m, "_FrameWait", [&] {
        nb::class_<FrameWait>(m, "_FrameWait", nb::type_slots(frame_wait_slots),
                              nb::is_weak_referenceable())
            .def_rw("_asyncio_future_blocking", &FrameWait::blocking)
            .def("get_loop", &FrameWait::loop)
            .def("add_done_callback", &FrameWait::add_done_callback, nb::arg("fn"), nb::kw_only(),
                 nb::arg("context").none() = nb::none())
            .def("remove_done_callback", &FrameWait::remove_done_callback, nb::arg("fn"))
            .def("cancel", &FrameWait::cancel, nb::arg("msg").none() = nb::none())
            .def("cancelled", &FrameWait::cancelled)
            .def("done", &FrameWait::done)
            .def("result", &FrameWait::result)
            .def("exception", [](const FrameWait& wait) {
                // Raises while waiting or once cancelled, so None is returned only after a wake.
                wait.result();
                return nb::none();
            });
    });
}

}  // namespace uvc::bindings
