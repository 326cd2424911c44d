#include "module/callable_registry.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace nb = nanobind;

namespace uvc::bindings {

namespace {

// Never held while calling into Python.
std::mutex registry_mutex;
std::unordered_map<const Device*, std::vector<PyObject*>>& registry() {
    static auto* callables = new std::unordered_map<const Device*, std::vector<PyObject*>>();
    return *callables;
}

void forget(const Device* device) {
    std::lock_guard lock(registry_mutex);
    registry().erase(device);
}

}  // namespace

std::shared_ptr<Device> tracked(std::shared_ptr<Device> device) {
    Device* raw = device.get();
    return std::shared_ptr<Device>(raw, [owner = std::move(device)](Device* d) mutable {
        forget(d);
        owner.reset();
    });
}

void remember_callable(const Device& device, nb::handle callable) {
    std::lock_guard lock(registry_mutex);
    registry()[&device].push_back(callable.ptr());
}

int device_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (!nb::inst_ready(self)) return 0;
    std::vector<PyObject*> callables;
    {
        std::lock_guard lock(registry_mutex);
        auto it = registry().find(nb::inst_ptr<Device>(self));
        if (it != registry().end()) callables = it->second;
    }
    for (PyObject* callable : callables) Py_VISIT(callable);
    return 0;
}

int device_clear(PyObject* self) {
    if (!nb::inst_ready(self)) return 0;
    Device* device = nb::inst_ptr<Device>(self);
    forget(device);
    device->set_on_connected({});
    device->set_on_disconnected({});
    return 0;
}

}  // namespace uvc::bindings
