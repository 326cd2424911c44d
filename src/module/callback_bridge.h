// Turns a Python callable into a device callback.
#pragma once

#include <atomic>
#include <memory>

#include <nanobind/nanobind.h>

namespace uvc::bindings {

// Holds one strong reference to the callable, shared by all copies: copying
// a bridge never touches a Python reference count, so copies may be made and
// dropped on any thread. The reference is dropped by the last copy, which
// attaches to the interpreter to do so.
class CallbackBridge {
public:
    explicit CallbackBridge(nanobind::handle callable);  // attached thread only

    // Calls the callable with no arguments on the calling thread, attached
    // for the call's duration. A raised exception, or an object that cannot
    // be called, is reported through sys.unraisablehook and goes no further.
    // Once the bridge is switched off, or the interpreter is finalizing,
    // nothing is called.
    void operator()() const;

    // Switches this bridge and every copy of it off for good. For the cycle
    // collector's finalizing step: once it has begun tearing a device down,
    // the callable and whatever it reads may be emptied at any moment.
    void switch_off() const { reference_->on.store(false, std::memory_order_release); }

    PyObject* callable() const { return reference_->callable; }

private:
    struct Reference {
        explicit Reference(PyObject* held) : callable(held) {}
        PyObject* callable;
        std::atomic<bool> on{true};
        ~Reference();
    };
    std::shared_ptr<Reference> reference_;
};

}  // namespace uvc::bindings
