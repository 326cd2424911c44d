// The extension module uvc_ext. The module macro declares that the module
// needs no GIL and refuses sub-interpreters.
#include <nanobind/nanobind.h>

#include "backend_choice.h"
#include "module/bindings.h"
#include "module/detached.h"

NB_MODULE(uvc_ext, m) {
    m.attr("__doc__") = "UVC camera library with hardware JPEG decoding";
    uvc::choose_backend_from_environment();
    uvc::bindings::bind_format(m);
    uvc::bindings::bind_descriptors(m);
    uvc::bindings::bind_control(m);
    uvc::bindings::bind_frame(m);
    uvc::bindings::bind_frame_iteration(m);
    uvc::bindings::bind_reader(m);
    uvc::bindings::bind_device(m);
    uvc::bindings::bind_functions(m);
    uvc::bindings::watch_interpreter_exit();
}
