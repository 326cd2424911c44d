// Control: one camera control as Device.controls() lists it.
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/map.h>
#include <nanobind/stl/string.h>

#include "model/control.h"
#include "module/bindings.h"

namespace nb = nanobind;

namespace uvc::bindings {

namespace {

std::string type_of(const Control& control) {
    return std::string(control_type_name(control.type));
}

std::string text_of(const Control& control) {
    std::string text = "Control(name='" + control.name + "', type='" + type_of(control) + "'";
    if (control.type != ControlType::Button)
        text += ", value=" + std::to_string(control.value) + ", minimum=" +
                std::to_string(control.minimum) + ", maximum=" + std::to_string(control.maximum);
    return text + ")";
}

}  // namespace

void bind_control(nb::module_& m) {
    bind_once<Control>(m, "Control", [&] {
        nb::class_<Control>(m, "Control")
            .def_ro("name", &Control::name)
            .def_prop_ro("type", &type_of)
            .def_ro("minimum", &Control::minimum)
            .def_ro("maximum", &Control::maximum)
            .def_ro("step", &Control::step)
            .def_ro("default", &Control::default_value)
            .def_ro("value", &Control::value)
            .def_ro("menu", &Control::menu)
            .def_ro("read_only", &Control::read_only)
            .def_ro("inactive", &Control::inactive)
            .def("__repr__", &text_of);
    });
}

}  // namespace uvc::bindings
