// Whether the calling thread is the one that runs Python's signal handlers:
// the main thread (threading.main_thread(), which a forked child's only
// thread becomes). Waits on other threads need not wake up to look for
// signals; only the main thread's can be ended by one.
#pragma once

#include <atomic>
#include <cstdint>

#include <nanobind/nanobind.h>

#include "model/fork_generation.h"

namespace uvc::bindings {

// Attached.
inline bool on_signal_handling_thread() {
    // Looked up once per process (fork makes a new main thread).
    static std::atomic<uint64_t> looked_up_in{UINT64_MAX};
    static std::atomic<unsigned long> main_ident{0};
    const uint64_t generation = fork_generation();
    if (looked_up_in.load(std::memory_order_acquire) != generation) {
        namespace nb = nanobind;
        const nb::object main = nb::module_::import_("threading").attr("main_thread")();
        main_ident.store(nb::cast<unsigned long>(main.attr("ident")), std::memory_order_relaxed);
        looked_up_in.store(generation, std::memory_order_release);
    }
    return PyThread_get_thread_ident() == main_ident.load(std::memory_order_relaxed);
}

}  // namespace uvc::bindings
