// Registration steps of the module body, in the order the body runs them.
#pragma once

#include <cstdint>
#include <memory>

#include <nanobind/nanobind.h>

#include "model/device.h"

namespace uvc::bindings {

// Binds type T under name, or, when T is registered already, exports the
// registered type object under that name: the module body then also runs for
// a second module object (a module dropped from sys.modules and imported
// again), whose types are those of the first.
template <typename T, typename Bind>
void bind_once(nanobind::module_& m, const char* name, Bind&& bind) {
    if (nanobind::handle registered = nanobind::type<T>())
        m.attr(name) = registered;
    else
        bind();
}

void bind_format(nanobind::module_& m);
void bind_descriptors(nanobind::module_& m);
void bind_control(nanobind::module_& m);
void bind_frame(nanobind::module_& m);
void bind_frame_iteration(nanobind::module_& m);
void bind_reader(nanobind::module_& m);
void bind_device(nanobind::module_& m);
void bind_functions(nanobind::module_& m);

// Device.reader: ValueError for a depth below 1.
std::shared_ptr<Reader> reader_of(Device& device, int64_t depth);

}  // namespace uvc::bindings
