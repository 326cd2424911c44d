// What a consumer taking frames allocates once it is in its steady state:
// nothing, whether it keeps none or keeps the last few (copied when
// taken). This binary replaces the global operator new to count, so it is
// kept apart from the other suites.
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "v4l2/buffer_frame.h"
#include "v4l2/capture_stream.h"
#include "v4l2/dequeued_buffer.h"

namespace {
std::atomic<size_t> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace uvc::v4l2 {
namespace {

// A stream over anonymous memory, without a descriptor: it adds no buffers,
// so a consumer that keeps frames gets copies past the first two.
std::shared_ptr<CaptureStream> memory_stream(const StreamLayout& layout, size_t buffers) {
    auto stream = std::make_shared<CaptureStream>(UniqueFd(), "/dev/video-test");
    stream->buffers().set_layout(layout);
    for (size_t i = 0; i < buffers; ++i) {
        void* memory = ::mmap(nullptr, layout.image_bytes, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(memory, MAP_FAILED);
        stream->buffers().add_buffer(Mapping(memory, layout.image_bytes));
    }
    return stream;
}

// Whether a kept frame views buffer `index` in place.
bool last_holds(const std::array<std::shared_ptr<Frame>, 8>& last, const MappedBuffers& buffers,
                uint32_t index) {
    for (const std::shared_ptr<Frame>& frame : last)
        if (frame && frame->to_yuy2().data == buffers.buffer(index).data()) return true;
    return false;
}

class SteadyTaking : public ::testing::TestWithParam<size_t> {};

// Buffers as the capture thread hands them over (lend_dequeued, round the
// stream's four), each taken as a frame; the consumer keeps the last
// GetParam() of them in a ring that itself allocates nothing.
TEST_P(SteadyTaking, AllocatesNothingPerFrame) {
    const size_t kept = GetParam();
    const StreamLayout layout{64, 8, Format::YUY2, 128, 128 * 8};
    std::shared_ptr<CaptureStream> stream = memory_stream(layout, 4);
    TakingCounts counts;
    std::array<std::shared_ptr<Frame>, 8> last;
    uint32_t next_index = 0;
    auto take = [&](uint64_t n) {
        v4l2_buffer filled = mapped_capture_buffer(next_index);
        filled.bytesused = static_cast<uint32_t>(layout.image_bytes);
        filled.flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        std::shared_ptr<LentBuffer> lent = lend_dequeued(stream, filled, n);
        ASSERT_NE(lent, nullptr);
        std::shared_ptr<Frame> frame = taken_frame(std::move(lent), Format::RGB, counts);
        ASSERT_NE(frame, nullptr);
        if (kept) last[n % kept] = std::move(frame);
        // The next buffer the driver would fill: one not lent out.
        do next_index = (next_index + 1) % 4;
        while (last_holds(last, stream->buffers(), next_index));
    };
    for (uint64_t n = 0; n < 32; ++n) take(n);  // warm-up
    const size_t before = allocations.load();
    for (uint64_t n = 32; n < 232; ++n) take(n);
    EXPECT_EQ(allocations.load() - before, 0u);
    EXPECT_EQ(counts.copied.load() > 0, kept > 2);
}

INSTANTIATE_TEST_SUITE_P(Kept, SteadyTaking, ::testing::Values(0, 1, 8));

}  // namespace
}  // namespace uvc::v4l2
