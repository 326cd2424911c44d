/*
 * Carves blocks from one slab made on first use, with the heap as fallback. allocate() takes a
 * reference before it looks for a block and deallocate() drops it last, so the slab outlives its
 * blocks in use.
 */
#include "v4l2/block_pool.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace uvc::v4l2 {

BlockPool::~BlockPool() { ::operator delete(blocks_); }

void BlockPool::release() noexcept {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void* BlockPool::allocate(size_t bytes) {
    references_.fetch_add(1, std::memory_order_relaxed);  // a holder of one is a holder of the pool
    try {
        return allocate_block(bytes);
    } catch (...) {
        // No block went out, so no deallocate() will drop this reference.
        release();
        throw;
    }
}

void* BlockPool::allocate_block(size_t bytes) {
    std::call_once(made_, [&] {
        constexpr size_t align = alignof(std::max_align_t);
        // With an alignment of 16, 100 bytes become 115 / 16 * 16 = 112.
        stride_ = (bytes + align - 1) / align * align;
        // If this throws, made_ stays unset and the next call tries again.
        blocks_ = static_cast<unsigned char*>(::operator new(kBlocks * stride_));
        bytes_ = bytes;
        allocated_.fetch_add(1, std::memory_order_relaxed);
    });
    if (bytes == bytes_) {
        const size_t first = next_.load(std::memory_order_relaxed);
        for (size_t i = 0; i < kBlocks; ++i) {
            const size_t block = (first + i) % kBlocks;
            // The load passes over taken blocks without writing; the exchange settles races, its
            // acquire pairing with the release store in deallocate().
            if (taken_[block].load(std::memory_order_relaxed) ||
                taken_[block].exchange(true, std::memory_order_acquire))
                continue;
            next_.store((block + 1) % kBlocks, std::memory_order_relaxed);
            return blocks_ + block * stride_;
        }
    }
    allocated_.fetch_add(1, std::memory_order_relaxed);
    return ::operator new(bytes);
}

void BlockPool::deallocate(void* block, size_t bytes) noexcept {
    const auto at = reinterpret_cast<uintptr_t>(block);
    const auto begin = reinterpret_cast<uintptr_t>(blocks_);
    if (bytes == bytes_ && at >= begin && at < begin + kBlocks * stride_) {
        const size_t index = (at - begin) / stride_;
        taken_[index].store(false, std::memory_order_release);
        next_.store(index, std::memory_order_relaxed);
    } else {
        ::operator delete(block);
    }
    // May delete the pool, so no member may be touched afterwards.
    release();
}

}  // namespace uvc::v4l2
