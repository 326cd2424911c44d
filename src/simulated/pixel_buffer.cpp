/*
 * Allocates pixel buffers, keeps their retain and lock counts and frees each one at its last
 * release. PixelBuffer::create enters a buffer in a global registry under a new id, and release
 * removes it again, so tests can look a buffer up by id or count the live ones. Buffers from
 * create_untracked keep id 0 and stay out of the registry. The registry has a mutex, while the
 * counts, the faults and the locks arranged to fail are atomics that need none.
 */
#include "simulated/pixel_buffer.h"

#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "macos/fourcc.h"

namespace uvc::sim {

namespace {

// The mutex guards both fields. The pointers own nothing: a buffer belongs to its retains. Ids
// start at 1 because 0 marks an untracked buffer.
struct Registry {
    std::mutex mutex;
    std::unordered_map<uint64_t, PixelBuffer*> live;
    uint64_t next_id = 1;
};

Registry& registry() {
    static Registry* instance = new Registry();  // outlives every static destructor
    return *instance;
}

std::atomic<size_t> fault_count{0};
std::atomic<unsigned> locks_to_fail{0};

// Rounds up to a multiple of 16: 1 gives 16, 16 stays 16 and 17 gives 32.
size_t align16(size_t bytes) { return (bytes + 15) & ~size_t{15}; }

}  // namespace

void check_buffer_size(size_t width, size_t height, size_t row_padding) {
    if (width > kMaxSide || height > kMaxSide)
        throw std::invalid_argument("pixel buffer size " + std::to_string(width) + "x" +
                                    std::to_string(height) + " exceeds " +
                                    std::to_string(kMaxSide) + " a side");
    if (row_padding > kMaxRowPadding)
        throw std::invalid_argument("row padding size " + std::to_string(row_padding) +
                                    " exceeds " + std::to_string(kMaxRowPadding));
}

size_t packed_bytes_per_pixel(uint32_t pixel_format) noexcept {
    using namespace uvc::pixel_format;
    switch (pixel_format) {
        case k422YpCbCr8:
        case k422YpCbCr8_yuvs: return 2;
        case k24RGB:
        case k24BGR: return 3;
        default: return 4;
    }
}

PixelBuffer* PixelBuffer::create(uint32_t pixel_format, size_t width, size_t height,
                                 size_t row_padding) {
    PixelBuffer* buffer = allocate(pixel_format, width, height, row_padding);
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    buffer->id_ = reg.next_id++;
    reg.live.emplace(buffer->id_, buffer);
    return buffer;
}

PixelBuffer* PixelBuffer::create_untracked(uint32_t pixel_format, size_t width, size_t height) {
    return allocate(pixel_format, width, height, 0);
}

PixelBuffer* PixelBuffer::allocate(uint32_t pixel_format, size_t width, size_t height,
                                   size_t row_padding) {
    check_buffer_size(width, height, row_padding);
    auto buffer = std::unique_ptr<PixelBuffer>(new PixelBuffer());
    buffer->pixel_format_ = pixel_format;
    buffer->width_ = width;
    buffer->height_ = height;
    // The mask clears bit 0x10, the only difference between the last letters of "420v" (0x76) and
    // "420f" (0x66), so both ranges match.
    const bool bi_planar = (pixel_format & 0xFFFFFFEFu) == uvc::pixel_format::k420BiPlanarFullRange;
    size_t total = 0;
    // The running total is the next plane's offset. At 640x480 with 64 bytes of padding, luma
    // takes 704 x 480 = 337920 bytes, chroma starts there and adds 704 x 240 = 168960.
    auto add_plane = [&](size_t plane_width, size_t rows, size_t row_bytes) {
        const size_t stride = align16(row_bytes) + row_padding;
        buffer->planes_.push_back({plane_width, rows, stride, total});
        total += stride * rows;
    };
    if (bi_planar) {
        add_plane(width, height, width);
        // Halves round up so that an odd last column or row keeps its chroma: width 5 gives 3
        // pairs, 6 bytes.
        const size_t chroma_width = (width + 1) / 2;
        add_plane(chroma_width, (height + 1) / 2, chroma_width * 2);
    } else {
        add_plane(width, height, width * packed_bytes_per_pixel(pixel_format));
    }
    // The trailing parentheses zero the memory; an empty picture still gets one byte, so plane
    // addresses are not null.
    buffer->memory_.reset(new uint8_t[total > 0 ? total : 1]());
    return buffer.release();
}

void PixelBuffer::retain() noexcept { retains_.fetch_add(1, std::memory_order_relaxed); }

void PixelBuffer::release() noexcept {
    const int before = retains_.fetch_sub(1, std::memory_order_acq_rel);
    if (before > 1) return;
    if (before < 1) {
        fault_count.fetch_add(1);
        return;
    }
    if (locks_.load() != 0) fault_count.fetch_add(1);
    // The entry goes before the memory does, under the mutex, so a lookup by id cannot reach a
    // deleted buffer.
    if (id_ != 0) {
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        reg.live.erase(id_);
    }
    delete this;
}

bool PixelBuffer::lock_read_only() noexcept {
    unsigned pending = locks_to_fail.load();
    // A failed exchange reloads pending, so with several threads locking at once exactly the
    // arranged number of locks fail.
    while (pending > 0)
        if (locks_to_fail.compare_exchange_weak(pending, pending - 1)) return false;
    locks_.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

void PixelBuffer::unlock_read_only() noexcept {
    if (locks_.fetch_sub(1, std::memory_order_acq_rel) < 1) fault_count.fetch_add(1);
}

uint8_t* PixelBuffer::address_of_plane(size_t index) noexcept {
    if (locks_.load(std::memory_order_acquire) < 1 || index >= planes_.size()) return nullptr;
    return producer_plane(index);
}

std::optional<PixelBufferCounts> pixel_buffer_counts(uint64_t id) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    // The counts are read with the mutex held, since release needs it before it can delete the
    // buffer.
    auto it = reg.live.find(id);
    if (it == reg.live.end()) return std::nullopt;
    return PixelBufferCounts{it->second->retain_count(), it->second->lock_count()};
}

size_t live_pixel_buffers() {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    return reg.live.size();
}

size_t pixel_buffer_faults() { return fault_count.load(); }
void reset_pixel_buffer_faults() {
    fault_count.store(0);
    locks_to_fail.store(0);
}
void fail_pixel_buffer_locks(unsigned count) { locks_to_fail.store(count); }

}  // namespace uvc::sim
