#include "module/callable_registry.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace nb = nanobind;

namespace uvc::bindings {

namespace {

using Bridges = std::vector<CallbackBridge>;

// Never held while calling into Python, nor while dropping a bridge (which
// may drop a callable's last reference).
std::mutex registry_mutex;
std::unordered_map<const Device*, Bridges>& registry() {
    static auto* bridges = new std::unordered_map<const Device*, Bridges>();
    return *bridges;
}

// The device's bridges, for the caller to drop once the lock is given back.
Bridges forget(const Device* device) {
    std::lock_guard lock(registry_mutex);
    auto node = registry().extract(device);
    return node ? std::move(node.mapped()) : Bridges{};
}

}  // namespace

std::shared_ptr<Device> tracked(std::shared_ptr<Device> device) {
    Device* raw = device.get();
    return std::shared_ptr<Device>(raw, [owner = std::move(device)](Device* d) mutable {
        Bridges forgotten = forget(d);
        owner.reset();
    });
}

void remember_callback(const Device& device, const CallbackBridge& bridge) {
    std::lock_guard lock(registry_mutex);
    registry()[&device].push_back(bridge);
}

int device_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (!nb::inst_ready(self)) return 0;
    // Visiting runs no Python code, so it may happen under the lock.
    std::lock_guard lock(registry_mutex);
    auto it = registry().find(nb::inst_ptr<Device>(self));
    if (it == registry().end()) return 0;
    for (const CallbackBridge& bridge : it->second) Py_VISIT(bridge.callable());
    return 0;
}

void device_finalize(PyObject* self) {
    if (!nb::inst_ready(self)) return;
    std::lock_guard lock(registry_mutex);
    auto it = registry().find(nb::inst_ptr<Device>(self));
    if (it == registry().end()) return;
    for (const CallbackBridge& bridge : it->second) bridge.switch_off();
}

int device_clear(PyObject* self) {
    if (!nb::inst_ready(self)) return 0;
    Device* device = nb::inst_ptr<Device>(self);
    Bridges forgotten = forget(device);
    device->set_on_connected({});
    device->set_on_disconnected({});
    return 0;
}

}  // namespace uvc::bindings
