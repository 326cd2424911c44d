// Garbage-collector slots for a bound C++ type whose instances hold Python
// objects that may lead back to them: T reports what it holds with
// traverse(visit, arg) and lets go of it with clear(). The type's slots:
//   {Py_tp_traverse, reinterpret_cast<void*>(&traverse_slot<T>)},
//   {Py_tp_clear, reinterpret_cast<void*>(&clear_slot<T>)}
#pragma once

#include <nanobind/nanobind.h>

namespace uvc::bindings {

template <typename T>
int traverse_slot(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (!nanobind::inst_ready(self)) return 0;
    return nanobind::inst_ptr<T>(self)->traverse(visit, arg);
}

template <typename T>
int clear_slot(PyObject* self) {
    if (nanobind::inst_ready(self)) nanobind::inst_ptr<T>(self)->clear();
    return 0;
}

}  // namespace uvc::bindings
