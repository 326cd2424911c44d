// Memory for images copied out of a stream's buffers. A copied frame gives
// its memory back when its last holder lets go, and the next copy reuses it,
// so that a program keeping a steady number of frames allocates none once it
// has as many as it keeps. At most kMostIdle freed copies are kept for reuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "model/fork_generation.h"

namespace uvc::v4l2 {

class CopyPool;

// One image's memory, back to its pool when it goes.
class PooledCopy {
public:
    PooledCopy() = default;
    PooledCopy(std::shared_ptr<CopyPool> pool, std::unique_ptr<uint8_t[]> memory,
               size_t bytes) noexcept
        : pool_(std::move(pool)), memory_(std::move(memory)), bytes_(bytes) {}
    PooledCopy(PooledCopy&&) noexcept = default;
    PooledCopy& operator=(PooledCopy&&) = delete;
    ~PooledCopy();

    uint8_t* data() const noexcept { return memory_.get(); }

private:
    std::shared_ptr<CopyPool> pool_;
    std::unique_ptr<uint8_t[]> memory_;
    size_t bytes_ = 0;
};

class CopyPool : public std::enable_shared_from_this<CopyPool> {
public:
    // As many as a stream starts with. Copies are made where its buffers
    // cannot grow (past the bound, or a driver that refuses), so a burst of
    // keeping there frees about this many at once; they are mostly reused,
    // and no more memory than that stays idle.
    static constexpr size_t kMostIdle = 4;

    CopyPool() { idle_.reserve(kMostIdle); }

    // Memory for an image of bytes, a freed copy when one of that size waits.
    // Throws std::bad_alloc.
    PooledCopy acquire(size_t bytes);
    // Images' memory allocated so far, reused or not.
    size_t allocated() const;

private:
    friend class PooledCopy;
    void give_back(std::unique_ptr<uint8_t[]> memory, size_t bytes) noexcept;

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<uint8_t[]>> idle_;  // each of idle_bytes_
    size_t idle_bytes_ = 0;
    size_t allocated_ = 0;
    const uint64_t made_in_ = fork_generation();
};

}  // namespace uvc::v4l2
