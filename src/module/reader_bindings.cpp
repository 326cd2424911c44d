// Reader: one consumer's own view of a device's frames.
#include <cstdint>
#include <memory>
#include <stdexcept>

#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>

#include "model/device.h"
#include "model/reader.h"
#include "module/bindings.h"
#include "module/detached.h"
#include "module/frame_iteration.h"
#include "module/waiting.h"

namespace nb = nanobind;

namespace uvc::bindings {

namespace {

// Raises RuntimeError in Python, through nanobind's translation of std::runtime_error.
void check_open(Reader& reader) {
    if (reader.closed()) throw std::runtime_error(kReaderClosedMessage);
}

nb::dict stats_of(Reader& reader) {
    check_open(reader);
    const ReaderStats stats = reader.stats();
    nb::dict record;
    record["delivered"] = stats.delivered;
    record["replaced"] = stats.replaced;
    return record;
}

// The timeout is converted here, so a bad one raises at the call and not at the first frame. It
// limits each frame, not the whole iteration: with 0.5, every __next__ or __anext__ sets a new
// deadline half a second ahead. The iteration shares ownership of the reader, which therefore
// outlives its Python object if need be.
FrameIteration frames_of(std::shared_ptr<Reader> reader, nb::handle timeout) {
    check_open(*reader);
    return FrameIteration{std::move(reader), wait_limit(timeout)};
}

void close(Reader& reader) {
    detached released;  // drops what it holds: driver buffers go back
    reader.close();
}

nb::object enter(nb::handle reader) {
    check_open(*nb::inst_ptr<Reader>(reader));
    // The same Python object, so the name bound by the with statement is the reader itself.
    return nb::borrow(reader);
}

// Returns None to Python, so an exception from the with block carries on. There is no open check,
// so a reader closed inside the block does not raise the closed error here.
void exit(Reader& reader, nb::handle, nb::handle, nb::handle) { close(reader); }

}  // namespace

std::shared_ptr<Reader> reader_of(Device& device, int64_t depth) {
    // Checked while still signed: -1 cast to size_t would become a huge depth. Python sees a
    // ValueError.
    if (depth < 1) throw std::invalid_argument("depth must be at least 1");
    return device.reader(static_cast<size_t>(depth));
}

void bind_reader(nb::module_& m) {
    bind_once<Reader>(m, "Reader", [&] {
        nb::class_<Reader>(m, "Reader",
                           "Every frame of a device from its making on, beside the device's own")
            .def("get_frame", [](Reader& reader) { return get_frame_of(reader); }, nb::sig("def get_frame(self) -> object"),
                 "Take the oldest frame kept, or None")
            .def(
                "wait_frame",
                [](Reader& reader, nb::handle timeout) {
                    // The limit is worked out before wait_frame_of detaches, as reading the number
                    // needs Python. 0.25 becomes 250,000,000 ns; None, or 1e9 seconds and more,
                    // means no limit.
                    return wait_frame_of(reader, wait_limit(timeout));
                },
                nb::arg("timeout").none() = nb::none(),
                nb::sig("def wait_frame(self, timeout: float | None = None) -> object"),
                "Wait for the next frame; None on timeout, stop or unplug")
            .def("frames", &frames_of, nb::arg("timeout").none() = nb::none(),
                 nb::sig("def frames(self, timeout: float | None = None) -> FrameIterator"),
                 "Iterate over frames until capture stops; TimeoutError after timeout s without one")
            .def("stats", &stats_of, "Frame counts since the reader was made: delivered, replaced")
            .def("close", &close, "Stop receiving frames and drop those kept")
            .def("__enter__", &enter, nb::sig("def __enter__(self) -> Reader"),
                 "Enter context manager")
            .def("__exit__", &exit, nb::arg().none(), nb::arg().none(), nb::arg().none(),
                 "Exit context manager: close");
    });
}

}  // namespace uvc::bindings
