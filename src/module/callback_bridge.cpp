#include "module/callback_bridge.h"

namespace uvc::bindings {

namespace {

bool interpreter_usable() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsInitialized() && !Py_IsFinalizing();
#else
    return Py_IsInitialized() && !_Py_IsFinalizing();
#endif
}

}  // namespace

CallbackBridge::CallbackBridge(nanobind::handle callable)
    : reference_(new Reference{callable.inc_ref().ptr()}) {}

CallbackBridge::Reference::~Reference() {
    if (!callable) return;
    // Past finalization the object is gone with the interpreter; leak the
    // reference rather than touch it.
    if (!interpreter_usable()) return;
    PyGILState_STATE state = PyGILState_Ensure();
    Py_DECREF(callable);
    PyGILState_Release(state);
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
