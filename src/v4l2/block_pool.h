// Memory for the objects made for every frame of a stream: the loan of a
// buffer (LentBuffer) and the frame over it (buffer_frame.h). Each is made
// with std::allocate_shared over a BlockAllocator, so that its block goes
// back to the pool when the last holder lets go and the next frame reuses
// it: a consumer in steady state allocates none. The pool is a fixed set of
// kBlocks blocks, each claimed and freed with one atomic operation (no lock,
// so also safe in a forked child), all made at the first allocation and of
// its size; a block of another size, or one asked for while all are taken,
// comes from the heap. The pool lives until its owner and every block it
// gave out are gone: one reference for each, so that an allocator (which
// every made object carries) is a bare pointer, copied for free.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

namespace uvc::v4l2 {

class BlockPool {
public:
    // More than a stream lends at once, and than frames over its buffers.
    static constexpr size_t kBlocks = 64;

    // The owner's reference.
    class Owner {
    public:
        Owner() : pool_(new BlockPool) {}
        ~Owner() { pool_->release(); }
        Owner(const Owner&) = delete;
        Owner& operator=(const Owner&) = delete;
        BlockPool* get() const noexcept { return pool_; }
        BlockPool* operator->() const noexcept { return pool_; }

    private:
        BlockPool* const pool_;
    };

    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // Throws std::bad_alloc.
    void* allocate(size_t bytes);
    void deallocate(void* block, size_t bytes) noexcept;
    // Blocks taken from the heap so far (the pool's own count as one).
    size_t allocated() const noexcept { return allocated_.load(std::memory_order_relaxed); }

private:
    BlockPool() = default;
    ~BlockPool();
    void release() noexcept;
    void* allocate_block(size_t bytes);

    std::atomic<size_t> references_{1};  // the owner's and one per block given out
    std::once_flag made_;
    unsigned char* blocks_ = nullptr;  // kBlocks of stride_, once made_
    size_t bytes_ = 0;                 // what each block holds
    size_t stride_ = 0;
    std::array<std::atomic<bool>, kBlocks> taken_{};
    std::atomic<size_t> next_{0};  // where a free block is likeliest
    std::atomic<size_t> allocated_{0};
};

template <typename T>
struct BlockAllocator {
    using value_type = T;

    explicit BlockAllocator(BlockPool* blocks) noexcept : pool(blocks) {}
    template <typename U>
    BlockAllocator(const BlockAllocator<U>& other) noexcept : pool(other.pool) {}

    T* allocate(size_t count) { return static_cast<T*>(pool->allocate(count * sizeof(T))); }
    void deallocate(T* block, size_t count) noexcept { pool->deallocate(block, count * sizeof(T)); }

    template <typename U>
    bool operator==(const BlockAllocator<U>& other) const noexcept {
        return pool == other.pool;
    }

    BlockPool* pool;
};

}  // namespace uvc::v4l2
