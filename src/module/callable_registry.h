// The Python callables that each open device holds through its callbacks.
//
// The device keeps them in native callbacks, out of the cycle collector's
// sight; the registry lets the Device type report them, so that a device
// reachable only through its own callback (a closure over the device) is
// collected instead of capturing forever.
#pragma once

#include <memory>

#include <nanobind/nanobind.h>

#include "model/device.h"
#include "module/callback_bridge.h"

namespace uvc::bindings {

// Returns a pointer to the same device whose destruction also forgets the
// device's callables.
std::shared_ptr<Device> tracked(std::shared_ptr<Device> device);

void remember_callback(const Device& device, const CallbackBridge& bridge);

// Type slots of the Python Device: traverse reports the callables; finalize,
// which the collector runs before it clears anything, switches the device's
// callbacks off; clear drops them.
int device_traverse(PyObject* self, visitproc visit, void* arg);
void device_finalize(PyObject* self);
int device_clear(PyObject* self);

}  // namespace uvc::bindings
