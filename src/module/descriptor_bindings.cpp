#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "model/format.h"
#include "module/bindings.h"

namespace nb = nanobind;

namespace uvc::bindings {

void bind_format(nb::module_& m) {
    bind_once<Format>(m, "Format", [&] {
        nb::enum_<Format> format(m, "Format");
        for (const FormatFacts& facts : kFormatFacts) format.value(facts.name, facts.format);
    });
}

void bind_descriptors(nb::module_& m) {
    bind_once<DeviceInfo>(m, "DeviceInfo", [&] {
        nb::class_<DeviceInfo>(m, "DeviceInfo")
            .def_ro("name", &DeviceInfo::name)
            .def_ro("unique_id", &DeviceInfo::unique_id)
            .def_ro("index", &DeviceInfo::index)
            .def("__repr__", [](const DeviceInfo& info) {
                return "DeviceInfo(name='" + info.name + "', index=" +
                       std::to_string(info.index) + ")";
            });
    });

    bind_once<FormatInfo>(m, "FormatInfo", [&] {
        nb::class_<FormatInfo>(m, "FormatInfo")
            .def_ro("width", &FormatInfo::width)
            .def_ro("height", &FormatInfo::height)
            .def_ro("fps", &FormatInfo::fps)
            .def_ro("format", &FormatInfo::format)
            .def("__repr__", [](const FormatInfo& info) {
                return std::to_string(info.width) + "x" + std::to_string(info.height) + "@" +
                       std::to_string(info.fps) + "fps (" +
                       std::string(short_name(info.format)) + ")";
            });
    });
}

}  // namespace uvc::bindings
