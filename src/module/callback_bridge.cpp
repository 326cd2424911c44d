#include "module/callback_bridge.h"

#include "module/detached.h"

namespace uvc::bindings {

namespace {

// Whether this thread is attached to the interpreter right now.
bool attached() {
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked() != nullptr;
#else
    return _PyThreadState_UncheckedGet() != nullptr;
#endif
}

bool interpreter_usable() { return Py_IsInitialized() && !interpreter_exiting(); }

}  // namespace

CallbackBridge::CallbackBridge(nanobind::handle callable)
    : reference_(std::make_shared<Reference>(callable.inc_ref().ptr())) {}

CallbackBridge::Reference::~Reference() {
    if (!callable) return;
    // A thread that is attached already (the one tearing a device down while
    // the interpreter finalizes included) drops the reference directly. Any
    // other thread may attach only while the interpreter is usable; after
    // that the reference is left to die with the interpreter.
    if (attached()) {
        Py_DECREF(callable);
    } else if (interpreter_usable()) {
        PyGILState_STATE state = PyGILState_Ensure();
        Py_DECREF(callable);
        PyGILState_Release(state);
    }
}

void CallbackBridge::operator()() const {
    if (!reference_->on.load(std::memory_order_acquire) || !interpreter_usable()) return;
    PyGILState_STATE state = PyGILState_Ensure();
    // A reference of the call's own, taken attached before the switch is
    // read. A collection that has found the device unreachable but not yet
    // cleared anything counts this reference and lets the device live; one
    // that has gone further has switched the bridge off already.
    PyObject* callable = Py_NewRef(reference_->callable);
    if (reference_->on.load(std::memory_order_acquire)) {
        PyObject* result = PyObject_CallNoArgs(callable);
        if (result)
            Py_DECREF(result);
        else
            PyErr_WriteUnraisable(callable);
    }
    Py_DECREF(callable);
    PyGILState_Release(state);
}

}  // namespace uvc::bindings
