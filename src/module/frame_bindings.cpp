// Frame: its properties, plane arrays that share the frame's memory and keep
// the frame alive, and the native pixel buffer as a capsule.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string_view.h>

#include "model/frame.h"
#include "module/bindings.h"
#include "module/detached.h"
#include "module/frame_object.h"
#include "module/numpy_arrays.h"

namespace nb = nanobind;

namespace uvc::bindings {

namespace {

using FrameAndObject = nb::pointer_and_handle<FrameObject>;

// The arrays are views whose base is the frame's Python object: the frame,
// and with it the pixel buffer, lives as long as any of them does. They are
// made inside an attached section: see detached.h.
nb::object to_nv12(FrameAndObject frame) {
    attached_section section;
    const auto [y, uv] = frame.p->frame->to_nv12();
    return nb::make_tuple(array_over(y, frame.h), array_over(uv, frame.h));
}

template <PlaneView (Frame::*View)() const>
nb::object packed(FrameAndObject frame) {
    attached_section section;
    return array_over(((*frame.p->frame).*View)(), frame.h);
}

constexpr const char* kPlaneType = "numpy.ndarray[dtype=uint8, shape=(*, *)]";
constexpr const char* kPackedType = "numpy.ndarray[dtype=uint8, shape=(*, *, *)]";
constexpr const char* kBytesType = "numpy.ndarray[dtype=uint8, shape=(*)]";
constexpr const char* kGrayType = "numpy.ndarray[shape=(*, *)]";  // uint8 or uint16

// The signature the arrays' own conversion would give: "def NAME(self) -> RESULT".
nb::sig sig(const char* name, const std::string& result) {
    static std::deque<std::string> texts;  // nb::sig keeps the pointer
    texts.push_back("def " + std::string(name) + "(self) -> " + result);
    return nb::sig(texts.back().c_str());
}

// A capsule named after the buffer's kind that holds a retain of its own.
nb::object native_buffer(const Frame& frame) {
    const std::optional<NativeBuffer> buffer = frame.native_buffer();
    if (!buffer) return nb::none();
    const NativeBufferKind& kind = *buffer->kind;
    kind.retain(buffer->handle);
    try {
        return nb::capsule(buffer->handle, kind.capsule_name, kind.release);
    } catch (...) {
        kind.release(buffer->handle);  // no capsule holds the retain
        throw;
    }
}

std::optional<std::string_view> color_range(const Frame& frame) {
    if (const auto color = frame.color()) return color_range_name(color->range);
    return std::nullopt;
}

std::optional<std::string_view> color_matrix(const Frame& frame) {
    if (const auto color = frame.color()) return color_matrix_name(color->matrix);
    return std::nullopt;
}

}  // namespace

void bind_frame(nb::module_& m) {
    bind_once<FrameObject>(m, "Frame", [&] {
        nb::class_<FrameObject>(m, "Frame")
            .def_prop_ro("width", [](const FrameObject& f) { return f.frame->width(); })
            .def_prop_ro("height", [](const FrameObject& f) { return f.frame->height(); })
            .def_prop_ro("format", [](const FrameObject& f) { return f.frame->format(); })
            .def_prop_ro("timestamp", [](const FrameObject& f) { return f.frame->timestamp(); })
            .def_prop_ro("sequence", [](const FrameObject& f) { return f.frame->sequence(); })
            .def_prop_ro("color_range", [](const FrameObject& f) { return color_range(*f.frame); })
            .def_prop_ro("color_matrix",
                         [](const FrameObject& f) { return color_matrix(*f.frame); })
            .def("to_nv12", &to_nv12, sig("to_nv12", "tuple[" + std::string(kPlaneType) + ", " +
                                                           kPlaneType + "]"),
                 "Get NV12 Y and UV planes as (Y, UV) tuple")
            .def("to_yuy2", &packed<&Frame::to_yuy2>, sig("to_yuy2", kPackedType),
                 "Get YUY2 data as (H, W, 2) array")
            .def("to_rgb", &packed<&Frame::to_rgb>, sig("to_rgb", kPackedType),
                 "Get RGB data as (H, W, 3) array")
            .def("to_rgba", &packed<&Frame::to_rgba>, sig("to_rgba", kPackedType),
                 "Get RGBA data as (H, W, 4) array")
            .def("to_bgr", &packed<&Frame::to_bgr>, sig("to_bgr", kPackedType),
                 "Get BGR data as (H, W, 3) array")
            .def("to_uyvy", &packed<&Frame::to_uyvy>, sig("to_uyvy", kPackedType),
                 "Get UYVY data as (H, W, 2) array")
            .def("to_gray", &packed<&Frame::to_gray>, sig("to_gray", kGrayType),
                 "Get GRAY8 or GRAY16 data as (H, W) array of uint8 or uint16")
            .def("to_mjpeg", &packed<&Frame::to_mjpeg>, sig("to_mjpeg", kBytesType),
                 "Get the MJPEG frame's JPEG image (SOI to EOI) as 1-D array of bytes")
            .def("native_buffer", [](const FrameObject& f) { return native_buffer(*f.frame); },
                 "Get native buffer as PyCapsule (macOS: CVPixelBufferRef, Linux: None)");
    });
}

}  // namespace uvc::bindings
