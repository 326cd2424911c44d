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
    : reference_(new Reference{callable.inc_ref().ptr()}) {}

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
    if (!interpreter_usable()) return;
    PyGILState_STATE state = PyGILState_Ensure();
    PyObject* result = PyObject_CallNoArgs(reference_->callable);
    if (result)
        Py_DECREF(result);
    else
        PyErr_WriteUnraisable(reference_->callable);
    PyGILState_Release(state);
}

}  // namespace uvc::bindings
