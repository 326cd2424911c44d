#include "v4l2/copy_pool.h"

namespace uvc::v4l2 {

PooledCopy::~PooledCopy() {
    // In a forked child the pool's lock may have been held at fork: the
    // memory is simply freed.
    if (pool_ && memory_ && pool_->made_in_ == fork_generation())
        pool_->give_back(std::move(memory_), bytes_);
}

PooledCopy CopyPool::acquire(size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        if (bytes == idle_bytes_ && !idle_.empty()) {
            std::unique_ptr<uint8_t[]> memory = std::move(idle_.back());
            idle_.pop_back();
            return PooledCopy(shared_from_this(), std::move(memory), bytes);
        }
    }
    std::unique_ptr<uint8_t[]> memory = std::make_unique_for_overwrite<uint8_t[]>(bytes);
    {
        std::lock_guard lock(mutex_);
        ++allocated_;
    }
    return PooledCopy(shared_from_this(), std::move(memory), bytes);
}

size_t CopyPool::allocated() const {
    std::lock_guard lock(mutex_);
    return allocated_;
}

void CopyPool::give_back(std::unique_ptr<uint8_t[]> memory, size_t bytes) noexcept {
    std::unique_ptr<uint8_t[]> dropped;  // freed outside the lock
    std::lock_guard lock(mutex_);
    if (bytes != idle_bytes_) {
        idle_.clear();
        idle_bytes_ = bytes;
    }
    if (idle_.size() < kMostIdle)
        idle_.push_back(std::move(memory));  // reserved: does not allocate
    else
        dropped = std::move(memory);
}

}  // namespace uvc::v4l2
