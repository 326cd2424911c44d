#include "module/frame_iteration.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/stl/shared_ptr.h>

#include "module/bindings.h"
#include "module/collected_type.h"
#include "module/frame_object.h"
#include "module/frame_wait.h"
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

FrameWait& wait_of(nb::handle wait) { return *nb::inst_ptr<FrameWait>(wait); }

using WatchKey = std::pair<const FrameSource*, PyObject*>;

// Watches by source and loop, so that every iteration over one source on one
// loop shares one descriptor registration.
nb::ft_mutex watches_mutex;
std::map<WatchKey, std::weak_ptr<LoopWatch>> watches;

}  // namespace

// The tasks of one loop waiting on one source. While any may wait again
// soon, the descriptor stays watched, and every frame makes it readable: a
// task looks for a frame, and if none waits, waits on the loop with no
// second look. Readable wakes every waiting task, each to take a frame
// itself, at once (module/frame_wait.h): a frame is never handed to a task
// that might be cancelled before it runs. A task that took a frame usually
// waits again at once, so the watch stays; it ends when the descriptor is
// readable and no task waits, when the last task stops waiting otherwise
// than with a frame (cancelled, timed out, iteration over), when capture
// stops, and when no iteration keeps it. Used on its loop's thread only.
struct LoopWatch {
    LoopWatch(std::shared_ptr<FrameSource> source_, nb::object loop_)
        : source(std::move(source_)), loop(std::move(loop_)), fd(source->readiness().fd()) {}
    LoopWatch(const LoopWatch&) = delete;
    LoopWatch& operator=(const LoopWatch&) = delete;
    ~LoopWatch();

    // Watches the descriptor; the caller looks for a frame again afterwards.
    void begin(const std::shared_ptr<LoopWatch>& self) {
        std::weak_ptr<LoopWatch> weak = self;
        loop.attr("add_reader")(fd, nb::cpp_function([weak] {
            if (const std::shared_ptr<LoopWatch> watch = weak.lock()) watch->on_readable();
        }));
        source->readiness().watch();
        source->readiness().drain();  // what was written before is stale
        watching = true;
    }

    void end() {
        if (!watching) return;
        watching = false;
        source->readiness().unwatch();
        loop.attr("remove_reader")(fd);
    }

    // The woken tasks run here, and may wait again meanwhile.
    void on_readable() {
        source->readiness().drain();
        std::vector<nb::object> woken;
        woken.reserve(futures.size());
        for (nb::handle wait : futures) woken.push_back(nb::borrow(wait));
        futures.clear();
        if (woken.empty() || !source->is_running()) end();
        for (const nb::object& wait : woken) wait_of(wait).wake();
    }

    // Whether the wait was still listed (not woken by the descriptor).
    bool forget(nb::handle wait) {
        return std::erase_if(futures, [&](nb::handle waiting) { return waiting.is(wait); });
    }

    // After a wait that did not end with a frame.
    void end_if_idle() {
        if (futures.empty()) end();
    }

    const std::shared_ptr<FrameSource> source;
    const nb::object loop;
    const int fd;
    bool watching = false;
    // The FrameWait objects of the waiting tasks, borrowed: each is its
    // NextFrame's until that forgets it here. A reference of this watch's
    // own would be one the garbage collector cannot see, and would keep a
    // task left waiting on a closed loop, and its camera, alive for good.
    std::vector<nb::handle> futures;
};

LoopWatch::~LoopWatch() {
    try {
        end();
    } catch (nb::python_error& error) {
        error.discard_as_unraisable("LoopWatch");  // a loop closed meanwhile
    } catch (...) {
    }
    nb::ft_lock_guard lock(watches_mutex);
    const auto found = watches.find(WatchKey{source.get(), loop.ptr()});
    if (found != watches.end() && found->second.expired()) watches.erase(found);
}

namespace {

std::shared_ptr<LoopWatch> watch_of(const FrameIteration& iteration, const nb::object& loop) {
    KeptWatch& kept = *iteration.kept;
    {
        nb::ft_lock_guard lock(kept.mutex);
        if (kept.watch && kept.watch->loop.is(loop)) return kept.watch;
    }
    std::shared_ptr<LoopWatch> watch;
    {
        nb::ft_lock_guard lock(watches_mutex);
        std::weak_ptr<LoopWatch>& entry = watches[WatchKey{iteration.source.get(), loop.ptr()}];
        watch = entry.lock();
        if (!watch) {
            watch = std::make_shared<LoopWatch>(iteration.source, loop);
            entry = watch;
        }
    }
    std::shared_ptr<LoopWatch> replaced;
    {
        nb::ft_lock_guard lock(kept.mutex);
        replaced = std::exchange(kept.watch, watch);
    }
    return watch;  // a replaced watch may end here, outside the lock
}

nb::object running_loop() {
    // Looked up once: a builtin function, which lives as long as the process.
    static PyObject* get_running_loop =
        nb::object(nb::module_::import_("asyncio").attr("get_running_loop")).release().ptr();
    PyObject* loop = PyObject_CallNoArgs(get_running_loop);
    if (!loop) throw nb::python_error();
    return nb::steal(loop);
}

// What __anext__ returns: an awaitable that is done at once when a frame
// waits, and otherwise yields a FrameWait to the task until the descriptor
// wakes it, so that the frame is taken only when the task runs again. A
// task cancelled meanwhile takes nothing, and leaves nothing registered.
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
            watch_->end_if_idle();
        } catch (nb::python_error& error) {
            error.discard_as_unraisable("NextFrame");
        } catch (...) {
        }
    }

    // Called by the task to start, and each time the future it was given is
    // done: the future to wait on, or empty with StopIteration(frame) set.
    nb::object step() {
        if (future_.is_valid()) end_wait();
        try {
            return look();
        } catch (...) {
            if (watch_) watch_->end_if_idle();
            throw;
        }
    }

    // The task's cancellation (or any exception thrown in): nothing stays
    // registered, and it goes on up.
    nb::object throw_in(nb::handle type, nb::handle value, nb::handle) {
        close();
        if (PyExceptionInstance_Check(type.ptr()))
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(type.ptr())), type.ptr());
        else
            PyErr_SetObject(type.ptr(), value.is_valid() ? value.ptr() : Py_None);
        throw nb::python_error();
    }

    void close() {
        if (!future_.is_valid()) return;
        end_wait();
        watch_->end_if_idle();
    }

    int traverse(visitproc visit, void* arg) const {
        Py_VISIT(future_.ptr());
        Py_VISIT(timer_.ptr());
        return 0;
    }

    // Breaks a cycle the collector found (a task left waiting on a loop that
    // closed) without running Python code: the timer holds its wait weakly.
    void clear() noexcept {
        nb::object wait = std::exchange(future_, nb::object());
        nb::object timer = std::exchange(timer_, nb::object());
        if (wait.is_valid() && watch_->forget(wait)) wait_of(wait).abandon();
    }

    // For send(), bound the usual way.
    nb::object step_or_raise() {
        nb::object future = step();
        if (!future.is_valid()) throw nb::python_error();
        return future;
    }

private:
    nb::object look() {
        FrameSource& source = *iteration_.source;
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
            nb::object loop = running_loop();
            if (!watch_ || !watch_->loop.is(loop)) watch_ = watch_of(iteration_, loop);
            if (watch_->watching) return begin_wait(loop);
            // Watched from now on: look once more for a frame that came
            // before.
            watch_->begin(watch_);
        }
    }

    static void set_stop_iteration(const nb::object& frame) {
        PyObject* stop = PyObject_CallOneArg(PyExc_StopIteration, frame.ptr());
        if (!stop) throw nb::python_error();
        PyErr_SetObject(PyExc_StopIteration, stop);
        Py_DECREF(stop);
    }

    nb::object begin_wait(const nb::object& loop) {
        nb::object wait = new_frame_wait(loop);
        wait_of(wait).blocking = true;
        if (deadline_) {
            // Weak, as the watch's: the timer is not seen by the collector.
            const double left = std::chrono::duration<double>(*deadline_ - Clock::now()).count();
            timer_ = loop.attr("call_later")(
                std::max(left, 0.0), nb::cpp_function([alive = nb::weakref(wait)] {
                    if (const nb::object still = alive(); !still.is_none()) wait_of(still).wake();
                }));
        }
        watch_->futures.push_back(wait);
        future_ = wait;
        return wait;
    }

    // The wait is over: woken, timed out or thrown into.
    void end_wait() {
        nb::object wait = std::exchange(future_, nb::object());
        if (nb::object timer = std::exchange(timer_, nb::object()); timer.is_valid())
            timer.attr("cancel")();
        if (watch_->forget(wait)) wait_of(wait).abandon();
    }

    const FrameIteration iteration_;
    const std::optional<Clock::time_point> deadline_;
    std::shared_ptr<LoopWatch> watch_;  // the loop's, once it waited
    nb::object future_;                 // while a wait is out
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
    {Py_tp_traverse, reinterpret_cast<void*>(&traverse_slot<NextFrame>)},
    {Py_tp_clear, reinterpret_cast<void*>(&clear_slot<NextFrame>)},
    {Py_am_await, reinterpret_cast<void*>(self_slot)},
    {Py_tp_iter, reinterpret_cast<void*>(self_slot)},
    {Py_tp_iternext, reinterpret_cast<void*>(next_frame_iternext)},
    {0, nullptr}};

}  // namespace

void bind_frame_iteration(nb::module_& m) {
    bind_frame_wait(m);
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
