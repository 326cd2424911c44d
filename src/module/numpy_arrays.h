// NumPy arrays over a frame's memory, made with NumPy's C API: a view of
// the pixels whose base object keeps their owner alive.
#pragma once

#include <nanobind/nanobind.h>

#include "model/plane_view.h"

namespace uvc::bindings {

// An array of bytes shaped and strided like the view, over its memory, with
// owner as its base. Attached; raises on failure.
nanobind::object array_over(const PlaneView& view, nanobind::handle owner);

}  // namespace uvc::bindings
