// Simulated CoreVideo pixel buffers: reference counted, lockable read-only,
// one or two planes of real memory whose rows may be padded. They count
// retains and locks so tests can prove every claim is undone exactly once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "macos/platform.h"

namespace uvc::sim {

struct PlaneLayout {
    size_t width = 0;          // pixels
    size_t height = 0;         // rows
    size_t bytes_per_row = 0;  // stride, at least width × bytes per pixel
    size_t offset = 0;         // from the start of the buffer's memory
};

// The largest width or height, and the largest row padding, of a buffer.
inline constexpr size_t kMaxSide = 16384;
inline constexpr size_t kMaxRowPadding = 65536;

// Throws std::invalid_argument, naming the size, when a buffer cannot have it.
void check_buffer_size(size_t width, size_t height, size_t row_padding = 0);

class PixelBuffer {
public:
    // A buffer with one retain. Rows are padded by row_padding bytes beyond
    // their 16-byte aligned length. Sizes are checked by check_buffer_size.
    static PixelBuffer* create(uint32_t pixel_format, size_t width, size_t height,
                               size_t row_padding = 64);
    // The same, for the platform's own scratch use: not counted among live buffers.
    static PixelBuffer* create_untracked(uint32_t pixel_format, size_t width, size_t height);

    void retain() noexcept;
    void release() noexcept;
    // False when the lock fails (as fail_pixel_buffer_locks arranges).
    bool lock_read_only() noexcept;
    void unlock_read_only() noexcept;

    uint64_t id() const noexcept { return id_; }
    int retain_count() const noexcept { return retains_.load(); }
    int lock_count() const noexcept { return locks_.load(); }
    uint32_t pixel_format() const noexcept { return pixel_format_; }
    size_t width() const noexcept { return width_; }
    size_t height() const noexcept { return height_; }
    size_t plane_count() const noexcept { return planes_.size(); }
    bool is_planar() const noexcept { return planes_.size() > 1; }
    const PlaneLayout& plane(size_t index) const noexcept { return planes_[index]; }
    // Memory is readable only while locked, as on the platform.
    uint8_t* address_of_plane(size_t index) noexcept;
    // The Y'CbCr matrix attachment; set by the producer before delivery.
    platform::YCbCrMatrix ycbcr_matrix() const noexcept { return ycbcr_matrix_; }
    void set_ycbcr_matrix(platform::YCbCrMatrix matrix) noexcept { ycbcr_matrix_ = matrix; }
    // Writable memory for the producer, lock or no lock.
    uint8_t* producer_plane(size_t index) noexcept { return memory_.get() + planes_[index].offset; }

private:
    PixelBuffer() = default;

    static PixelBuffer* allocate(uint32_t pixel_format, size_t width, size_t height,
                                 size_t row_padding);

    uint64_t id_ = 0;  // 0 for untracked buffers
    uint32_t pixel_format_ = 0;
    size_t width_ = 0;
    size_t height_ = 0;
    std::vector<PlaneLayout> planes_;
    std::unique_ptr<uint8_t[]> memory_;
    platform::YCbCrMatrix ycbcr_matrix_ = platform::YCbCrMatrix::Absent;
    std::atomic<int> retains_{1};
    std::atomic<int> locks_{0};
};

// Bytes per pixel of a packed pixel format (4 for a format it does not know).
size_t packed_bytes_per_pixel(uint32_t pixel_format) noexcept;

// The counts of a live buffer, by id.
struct PixelBufferCounts {
    int retains = 0;
    int locks = 0;
};
std::optional<PixelBufferCounts> pixel_buffer_counts(uint64_t id);
// Buffers alive now.
size_t live_pixel_buffers();
// Unbalanced operations seen so far: an unlock without a lock, a release of a
// dead buffer, or a buffer freed while still locked.
size_t pixel_buffer_faults();
// Clears the fault count and any locks arranged to fail.
void reset_pixel_buffer_faults();
// The next count read-only locks of any buffer fail and lock nothing.
void fail_pixel_buffer_locks(unsigned count);

}  // namespace uvc::sim
