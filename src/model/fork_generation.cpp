#include "model/fork_generation.h"

#include <pthread.h>

#include <atomic>

namespace uvc {

namespace {

std::atomic<uint64_t> generation{0};

void enter_child() noexcept { generation.fetch_add(1, std::memory_order_relaxed); }

// Registered when the library is loaded, before anything could fork.
const bool registered = pthread_atfork(nullptr, nullptr, &enter_child) == 0;

}  // namespace

uint64_t fork_generation() noexcept {
    (void)registered;
    return generation.load(std::memory_order_relaxed);
}

}  // namespace uvc
