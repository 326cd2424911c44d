#include "module/frame_iteration.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/stl/shared_ptr.h>

#include "module/bindings.h"
#include "module/frame_object.h"
#include "module/waiting.h"

namespace nb = nanobind;

namespace uvc::bindings {

namespace {

using Clock = std::chrono::steady_clock;

std::optional<Clock::time_point> deadline_of(const FrameIteration& iteration) {
    return deadline_after(iteration.timeout);
}

[[noreturn]] void raise_timeout(const FrameIteration& iteration) {
    const double seconds = std::chrono::duration<double>(*iteration.timeout).count();
    const std::string message = "No frame within " + std::to_string(seconds) + " s";
    PyErr_SetString(PyExc_TimeoutError, message.c_str());
    throw nb::python_error();
}

bool passed(const std::optional<Clock::time_point>& deadline) {
    return deadline && Clock::now() >= *deadline;
}

// --- blocking iteration -----------------------------------------------------

nb::object next_frame(FrameIteration& iteration) {
    const std::optional<Clock::time_point> deadline = deadline_of(iteration);
    for (;;) {
        std::optional<std::chrono::nanoseconds> left;
        if (deadline) left = std::max(*deadline - Clock::now(), Clock::duration::zero());
        nb::object frame = wait_frame_of(*iteration.source, left);
        if (!frame.is_none()) return frame;
        if (!iteration.source->is_running()) throw nb::stop_iteration();
        if (passed(deadline)) raise_timeout(iteration);
        // The camera went away: its frames come again when it returns.
    }
}

// --- waiting on an event loop -----------------------------------------------

// The tasks of one loop waiting on one source: the descriptor is watched
// while any waits, and its becoming readable wakes them all, each to look
// for a frame itself (a frame is never handed to a task that may be
// cancelled before it runs). A woken task usually waits again at once, so
// the watch is kept until the loop has run the woken tasks, and ends then
// if none waits again.
struct Watch {
    std::shared_ptr<FrameSource> source;
    nb::object loop;
    int fd = -1;
    std::vector<nb::object> futures;
    nb::object check_if_idle;  // made once: scheduled after every wake-up
    bool check_scheduled = false;
};

using WatchKey = std::pair<const FrameSource*, PyObject*>;

// Each entry is used only on its loop's thread; the map itself is shared.
nb::ft_mutex watches_mutex;
std::map<WatchKey, std::shared_ptr<Watch>> watches;

std::shared_ptr<Watch> find_watch(const WatchKey& key) {
    nb::ft_lock_guard lock(watches_mutex);
    const auto found = watches.find(key);
    return found == watches.end() ? nullptr : found->second;
}

void forget_watch(const WatchKey& key) {
    nb::ft_lock_guard lock(watches_mutex);
    watches.erase(key);
}

void wake(nb::handle future) {
    if (!nb::cast<bool>(future.attr("done")())) future.attr("set_result")(nb::none());
}

void end_watch(const WatchKey& key, const Watch& watch) {
    forget_watch(key);
    watch.loop.attr("remove_reader")(watch.fd);
}

// Scheduled after the tasks a readable descriptor woke.
void end_watch_if_idle(const WatchKey& key) {
    const std::shared_ptr<Watch> watch = find_watch(key);
    if (!watch) return;
    watch->check_scheduled = false;
    if (watch->futures.empty()) end_watch(key, *watch);
}

void on_readable(const WatchKey& key) {
    const std::shared_ptr<Watch> watch = find_watch(key);
    if (!watch) return;
    watch->source->readiness().drain();
    std::vector<nb::object> woken = std::move(watch->futures);
    watch->futures.clear();
    if (woken.empty()) {
        end_watch(key, *watch);
        return;
    }
    for (const nb::object& future : woken) wake(future);
    if (!watch->check_scheduled) {
        watch->loop.attr("call_soon")(watch->check_if_idle);
        watch->check_scheduled = true;
    }
}

void watch_for(const std::shared_ptr<FrameSource>& source, const nb::object& loop,
               const nb::object& future) {
    const WatchKey key{source.get(), loop.ptr()};
    if (const std::shared_ptr<Watch> watch = find_watch(key)) {
        watch->futures.push_back(future);
        return;
    }
    auto watch = std::make_shared<Watch>();
    watch->source = source;
    watch->loop = loop;
    watch->fd = source->readiness().fd();
    watch->futures.push_back(future);
    watch->check_if_idle = nb::cpp_function([key] { end_watch_if_idle(key); });
    loop.attr("add_reader")(watch->fd, nb::cpp_function([key] { on_readable(key); }));
    nb::ft_lock_guard lock(watches_mutex);
    watches[key] = std::move(watch);
}

// A future that ends otherwise than by the descriptor (cancelled, timed
// out): the last one ends the watch at once.
void stop_watching(const std::shared_ptr<FrameSource>& source, const nb::object& loop,
                   const nb::object& future) {
    const WatchKey key{source.get(), loop.ptr()};
    const std::shared_ptr<Watch> watch = find_watch(key);
    if (!watch) return;
    const size_t erased = std::erase_if(
        watch->futures, [&](const nb::object& waiting) { return waiting.is(future); });
    if (erased && watch->futures.empty() && !watch->check_scheduled) end_watch(key, *watch);
}

nb::object running_loop() {
    // Looked up once: a builtin function, which lives as long as the process.
    static PyObject* get_running_loop =
        nb::object(nb::module_::import_("asyncio").attr("get_running_loop")).release().ptr();
    PyObject* loop = PyObject_CallNoArgs(get_running_loop);
    if (!loop) throw nb::python_error();
    return nb::steal(loop);
}

// What __anext__ returns: an awaitable whose iterator yields the loop's
// futures to the task until a frame waits, so that the frame is taken only
// when the task runs again. A task cancelled meanwhile takes nothing, and
// leaves nothing registered.
class NextFrame {
public:
    explicit NextFrame(const FrameIteration& iteration)
        : iteration_(iteration), deadline_(deadline_of(iteration)) {}
    NextFrame(const NextFrame&) = delete;
    NextFrame& operator=(const NextFrame&) = delete;
    ~NextFrame() {
        if (!future_.is_valid()) return;
        try {
            end_wait();
        } catch (nb::python_error& error) {
            error.discard_as_unraisable("NextFrame");
        } catch (...) {
        }
    }

    // Called by the task to start, and each time the future it was given is
    // done: the future to wait on, or empty with StopIteration(frame) set.
    nb::object step() {
        if (future_.is_valid()) end_wait();
        FrameSource& source = *iteration_.source;
        bool armed = false;
        for (;;) {
            nb::object frame = get_frame_of(source);
            if (!frame.is_none()) {
                set_stop_iteration(frame);
                return nb::object();
            }
            if (!source.is_running()) {
                PyErr_SetNone(PyExc_StopAsyncIteration);
                throw nb::python_error();
            }
            if (passed(deadline_)) raise_timeout(iteration_);
            if (armed) break;
            // Armed before looking again: a frame that comes in between
            // makes the descriptor readable.
            source.readiness().arm();
            armed = true;
        }
        return begin_wait();
    }

    // The task's cancellation (or any exception thrown in): nothing stays
    // registered, and it goes on up.
    nb::object throw_in(nb::handle type, nb::handle value, nb::handle) {
        if (future_.is_valid()) end_wait();
        if (PyExceptionInstance_Check(type.ptr()))
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(type.ptr())), type.ptr());
        else
            PyErr_SetObject(type.ptr(), value.is_valid() ? value.ptr() : Py_None);
        throw nb::python_error();
    }

    void close() {
        if (future_.is_valid()) end_wait();
    }

    // For send(), bound the usual way.
    nb::object step_or_raise() {
        nb::object future = step();
        if (!future.is_valid()) throw nb::python_error();
        return future;
    }

private:
    static void set_stop_iteration(const nb::object& frame) {
        PyObject* stop = PyObject_CallOneArg(PyExc_StopIteration, frame.ptr());
        if (!stop) throw nb::python_error();
        PyErr_SetObject(PyExc_StopIteration, stop);
        Py_DECREF(stop);
    }

    nb::object begin_wait() {
        nb::object loop = running_loop();
        nb::object future = loop.attr("create_future")();
        future.attr("_asyncio_future_blocking") = true;
        watch_for(iteration_.source, loop, future);
        loop_ = loop;
        future_ = future;
        if (deadline_) {
            const double left = std::chrono::duration<double>(*deadline_ - Clock::now()).count();
            timer_ = loop.attr("call_later")(std::max(left, 0.0),
                                             nb::cpp_function([future] { wake(future); }));
        }
        return future;
    }

    void end_wait() {
        nb::object loop = std::exchange(loop_, nb::object());
        nb::object future = std::exchange(future_, nb::object());
        if (nb::object timer = std::exchange(timer_, nb::object()); timer.is_valid())
            timer.attr("cancel")();
        stop_watching(iteration_.source, loop, future);
        if (!nb::cast<bool>(future.attr("done")())) future.attr("cancel")();
    }

    const FrameIteration iteration_;
    const std::optional<Clock::time_point> deadline_;
    nb::object loop_;    // while a future is out
    nb::object future_;
    nb::object timer_;
};

nb::object self(nb::handle object) { return nb::borrow(object); }

PyObject* self_slot(PyObject* object) { return Py_NewRef(object); }

// The task steps the awaitable through tp_iternext once per frame: a frame
// ends the step without a C++ exception. Errors, rare, are raised again
// through send(), where nanobind translates them.
PyObject* next_frame_iternext(PyObject* object) {
    try {
        return nb::inst_ptr<NextFrame>(object)->step().release().ptr();
    } catch (nb::python_error& error) {
        error.restore();
        return nullptr;
    } catch (...) {
    }
    return PyObject_CallMethodOneArg(object, nb::str("send").ptr(), Py_None);
}

PyType_Slot next_frame_slots[] = {
    {Py_am_await, reinterpret_cast<void*>(self_slot)},
    {Py_tp_iter, reinterpret_cast<void*>(self_slot)},
    {Py_tp_iternext, reinterpret_cast<void*>(next_frame_iternext)},
    {0, nullptr}};

}  // namespace

void bind_frame_iteration(nb::module_& m) {
    bind_once<FrameIteration>(m, "FrameIterator", [&] {
        nb::class_<FrameIteration>(m, "FrameIterator",
                                   "Frames until capture stops, for `for` and `async for`")
            .def("__iter__", &self, nb::sig("def __iter__(self) -> FrameIterator"))
            .def("__next__", &next_frame, nb::sig("def __next__(self) -> Frame"))
            .def("__aiter__", &self, nb::sig("def __aiter__(self) -> FrameIterator"))
            .def(
                "__anext__", [](const FrameIteration& iteration) { return new NextFrame(iteration); },
                nb::rv_policy::take_ownership,
                nb::sig("def __anext__(self) -> collections.abc.Awaitable[Frame]"));
    });
    // Private: only ever seen as what __anext__ returns.
    bind_once<NextFrame>(m, "_NextFrame", [&] {
        nb::class_<NextFrame>(m, "_NextFrame", nb::type_slots(next_frame_slots))
            .def("send", [](NextFrame& next, nb::handle) { return next.step_or_raise(); },
                 nb::arg("value").none())
            .def("throw", &NextFrame::throw_in, nb::arg("type"), nb::arg("value").none() = nb::none(),
                 nb::arg("traceback").none() = nb::none())
            .def("close", &NextFrame::close);
    });
}

}  // namespace uvc::bindings
