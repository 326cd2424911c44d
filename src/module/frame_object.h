// What a Python Frame holds: the frame's shared pointer, stored inside the
// Python object itself. Handing a frame to Python then makes one object and
// nothing beside it, and dropping the object lets the frame (and with it the
// buffer) go at once.
#pragma once

#include <memory>
#include <utility>

#include <nanobind/nanobind.h>

#include "model/frame.h"

namespace uvc::bindings {

struct FrameObject {
    std::shared_ptr<Frame> frame;
};

// The Python Frame for frame; None for none. Attached.
inline nanobind::object frame_object(std::shared_ptr<Frame> frame) {
    if (!frame) return nanobind::none();
    return nanobind::cast(FrameObject{std::move(frame)}, nanobind::rv_policy::move);
}

}  // namespace uvc::bindings
