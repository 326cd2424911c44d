// Registration steps of the module body, in the order the body runs them.
#pragma once

#include <nanobind/nanobind.h>

namespace uvc::bindings {

void bind_format(nanobind::module_& m);
void bind_descriptors(nanobind::module_& m);
void bind_frame(nanobind::module_& m);
void bind_device(nanobind::module_& m);
void bind_functions(nanobind::module_& m);

}  // namespace uvc::bindings
