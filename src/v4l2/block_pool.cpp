#include "v4l2/block_pool.h"

#include <new>

namespace uvc::v4l2 {

BlockPool::~BlockPool() {
    for (void* block : idle_) ::operator delete(block);
}

void* BlockPool::allocate(size_t bytes) {
    // In a forked child the lock may have been held at fork: the heap it is.
    if (made_in_ == fork_generation()) {
        std::lock_guard lock(mutex_);
        if (bytes == idle_bytes_ && !idle_.empty()) {
            void* block = idle_.back();
            idle_.pop_back();
            return block;
        }
        ++allocated_;
    }
    return ::operator new(bytes);
}

void BlockPool::deallocate(void* block, size_t bytes) noexcept {
    if (made_in_ == fork_generation()) {
        std::lock_guard lock(mutex_);
        if (bytes != idle_bytes_ && idle_.empty()) idle_bytes_ = bytes;
        if (bytes == idle_bytes_ && idle_.size() < kMostIdle) {
            idle_.push_back(block);  // reserved: does not allocate
            return;
        }
    }
    ::operator delete(block);
}

size_t BlockPool::allocated() const {
    std::lock_guard lock(mutex_);
    return allocated_;
}

}  // namespace uvc::v4l2
