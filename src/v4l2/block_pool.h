// Memory for the objects made for every frame of a stream: the loan of a
// buffer (LentBuffer) and the frame over it (buffer_frame.h). Each is made
// with std::allocate_shared over a BlockAllocator, so that its block goes
// back to the pool when the last holder lets go and the next frame reuses
// it: a consumer in steady state allocates none. The allocator each block
// carries keeps its pool alive, and the pool frees what it keeps when it
// goes. At most kMostIdle freed blocks are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "model/fork_generation.h"

namespace uvc::v4l2 {

class BlockPool {
public:
    // As many as a stream can lend at once, and as many frames over them.
    static constexpr size_t kMostIdle = 64;

    BlockPool() { idle_.reserve(kMostIdle); }
    ~BlockPool();
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // A block of bytes, a freed one when one of that size waits. Throws
    // std::bad_alloc.
    void* allocate(size_t bytes);
    void deallocate(void* block, size_t bytes) noexcept;
    // Blocks taken from the heap so far, reused or not.
    size_t allocated() const;

private:
    mutable std::mutex mutex_;
    std::vector<void*> idle_;  // each of idle_bytes_
    size_t idle_bytes_ = 0;
    size_t allocated_ = 0;
    const uint64_t made_in_ = fork_generation();
};

template <typename T>
struct BlockAllocator {
    using value_type = T;

    explicit BlockAllocator(std::shared_ptr<BlockPool> blocks) noexcept : pool(std::move(blocks)) {}
    template <typename U>
    BlockAllocator(const BlockAllocator<U>& other) noexcept : pool(other.pool) {}

    T* allocate(size_t count) { return static_cast<T*>(pool->allocate(count * sizeof(T))); }
    void deallocate(T* block, size_t count) noexcept { pool->deallocate(block, count * sizeof(T)); }

    template <typename U>
    bool operator==(const BlockAllocator<U>& other) const noexcept {
        return pool == other.pool;
    }

    std::shared_ptr<BlockPool> pool;
};

}  // namespace uvc::v4l2
