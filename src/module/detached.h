// Detaching from the interpreter around a native call, safely at exit.
//
// On CPython before 3.14 a thread that re-attaches while the interpreter
// finalizes is ended with a forced unwind, which cannot pass a guard's
// destructor and aborts the whole process. So a module notes when exit
// begins, and on which thread (an atexit handler, which runs on the thread
// that finalizes and also hands the interpreter round once so that threads
// waiting to re-attach get through: it waits, detached, until every thread
// that was already on its way back has re-attached). Any other thread
// returning from a detached call after that is parked instead, as newer
// interpreters do. The finalizing thread itself may always re-attach: exit
// handlers, finalizers and __del__ methods run on it after the module's
// handler.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include <nanobind/nanobind.h>

namespace uvc::bindings {

inline std::atomic<bool> interpreter_exit_started{false};
inline std::atomic<std::thread::id> finalizing_thread{};
// Threads between deciding to re-attach and having re-attached.
inline std::atomic<int> threads_reattaching{0};
// Threads in an attached_section (below).
inline std::atomic<int> threads_in_attached_sections{0};

inline bool interpreter_exiting() {
    if (interpreter_exit_started.load(std::memory_order_acquire)) return true;
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing();
#else
    return _Py_IsFinalizing();
#endif
}

// Whether a thread returning from a detached call must not re-attach.
inline bool must_park_on_return() {
    return interpreter_exiting() &&
           finalizing_thread.load(std::memory_order_acquire) != std::this_thread::get_id();
}

// Registers the atexit handler, once however often the module body runs.
inline void watch_interpreter_exit() {
    namespace nb = nanobind;
    static std::atomic<bool> registered{false};
    if (registered.exchange(true)) return;
    nb::module_::import_("atexit").attr("register")(nb::cpp_function([] {
        finalizing_thread.store(std::this_thread::get_id(), std::memory_order_release);
        interpreter_exit_started.store(true, std::memory_order_release);
        // A thread that decided to re-attach before the flag was set must get
        // the interpreter before finalization starts, or it is ended inside a
        // destructor. A bounded wait: a thread cannot take long to get it.
        nb::gil_scoped_release handover;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while ((threads_reattaching.load() > 0 || threads_in_attached_sections.load() > 0) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
}

// Ends nothing and returns never: the thread lets go of the interpreter and
// sleeps until the process exits.
[[noreturn]] inline void park_forever() {
    PyEval_SaveThread();
    while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Native code that runs attached and may run Python code on its way (any
// allocation can start the garbage collector), inside frames that an ending
// thread must not be unwound through: nanobind's array export is noexcept.
// Once exit has begun, threads park before entering, and the exit handler
// waits for those inside to leave.
class attached_section {
public:
    attached_section() {
        threads_in_attached_sections.fetch_add(1);
        if (must_park_on_return()) {
            threads_in_attached_sections.fetch_sub(1);
            park_forever();
        }
    }
    ~attached_section() { threads_in_attached_sections.fetch_sub(1); }
    attached_section(const attached_section&) = delete;
    attached_section& operator=(const attached_section&) = delete;
};

class detached {
public:
    detached() noexcept : state_(PyEval_SaveThread()) {}
    ~detached() {
        // Counted before the check, so that the exit handler either sees this
        // thread on its way back and waits for it, or set the flag first and
        // this thread parks.
        threads_reattaching.fetch_add(1);
        if (must_park_on_return()) {
            threads_reattaching.fetch_sub(1);
            while (true) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        PyEval_RestoreThread(state_);
        threads_reattaching.fetch_sub(1);
    }
    // Runs f attached to the interpreter, then detaches again; false without
    // running it once the interpreter exits (the thread must not re-attach).
    template <typename F>
    bool attached_for(F&& f) {
        if (must_park_on_return()) return false;
        PyEval_RestoreThread(state_);
        f();
        state_ = PyEval_SaveThread();
        return true;
    }
    detached(const detached&) = delete;
    detached& operator=(const detached&) = delete;

private:
    PyThreadState* state_;
};

}  // namespace uvc::bindings
