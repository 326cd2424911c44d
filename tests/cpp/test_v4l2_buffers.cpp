// Buffers of a V4L2 stream without a driver: what the capture thread makes
// of a dequeued buffer, and the frames consumers get over lent buffers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <deque>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "model/frame_slot.h"
#include "v4l2/block_pool.h"
#include "v4l2/buffer_frame.h"
#include "v4l2/capture_stream.h"
#include "v4l2/dequeued_buffer.h"
#include "v4l2_memory.h"

namespace uvc::v4l2 {
namespace {

TEST(BufferFrame, ViewsItsBufferInPlaceAndOutlivesItsStream) {
    const StreamLayout layout{64, 33, Format::NV12, 80, 80 * 33 + 80 * 16};
    std::shared_ptr<CaptureStream> stream = memory_stream(layout, 2);
    const std::weak_ptr<const MappedBuffers> watch = stream->lent_buffers();
    auto lent = std::make_shared<LentBuffer>(stream, 1, layout.image_bytes, 1234567);
    uint8_t* buffer = lent->data();
    std::shared_ptr<Frame> frame = frame_over(std::move(lent));
    stream.reset();  // the device and its stream are gone

    ASSERT_FALSE(watch.expired());
    EXPECT_FALSE(frame->native_buffer());
    EXPECT_EQ(frame->timestamp(), 1234567u);
    const auto [y, uv] = frame->to_nv12();
    EXPECT_EQ(y.data, buffer);
    EXPECT_EQ(uv.data, buffer + 80 * 33);
    EXPECT_EQ(y.strides[0], 80);
    EXPECT_EQ(uv.shape[0], 16u);
    EXPECT_EQ(uv.data[uv.strides[0] * 15 + 63], 2);  // the last chroma byte, readable
    frame.reset();
    EXPECT_TRUE(watch.expired());  // the mappings went with the last frame
}

TEST(BufferFrame, PackedFormatsUseTheStreamStride) {
    const StreamLayout layout{10, 4, Format::RGBA, 48, 48 * 4};
    std::shared_ptr<Frame> frame =
        frame_over(std::make_shared<LentBuffer>(memory_stream(layout, 1), 0, 192, 0));
    const PlaneView view = frame->to_rgba();
    EXPECT_EQ(view.shape, (std::array<size_t, 3>{4, 10, 4}));
    EXPECT_EQ(view.strides[0], 48);
    EXPECT_EQ(view.data[47 + 48 * 3], 1);
}

bool signalled(const UniqueFd& eventfd) {
    pollfd ready{eventfd.get(), POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1;
}

// A lent buffer goes back to the driver only while its stream runs; released
// after the stream ended or went, it reaches no descriptor, and its pixels
// stay readable till then. The stream's descriptor is /dev/null, which
// refuses every buffer: a requeue that reached it signals the wake-up.
TEST(LentBuffer, IsQueuedAgainOnlyWhileItsStreamRuns) {
    const StreamLayout layout{16, 8, Format::YUY2, 32, 32 * 8};
    for (const std::string_view stage : {"running", "ended", "gone"}) {
        SCOPED_TRACE(stage);
        std::shared_ptr<CaptureStream> stream =
            memory_stream(layout, 1, UniqueFd(::open("/dev/null", O_RDWR)));
        const auto wake = std::make_shared<const UniqueFd>(make_eventfd());
        stream->wake_on_requeue_failure(wake);
        auto lent = std::make_shared<LentBuffer>(stream, 0, layout.image_bytes, 0);
        if (stage != "running") stream->end();
        if (stage == "gone") stream.reset();
        EXPECT_EQ(lent->data()[layout.image_bytes - 1], 1);
        lent.reset();
        EXPECT_EQ(signalled(*wake), stage == "running");
        if (stream) EXPECT_EQ(stream->requeue_failed(), stage == "running");
    }
}

struct DequeueCase {
    const char* name;
    uint32_t bytesused;
    uint32_t flags = 0;
    uint32_t index = 0;
    std::optional<size_t> lent_bytes;  // none: dropped
};

void PrintTo(const DequeueCase& dequeued, std::ostream* out) { *out << dequeued.name; }

class DequeuedRawBuffer : public ::testing::TestWithParam<DequeueCase> {};

TEST_P(DequeuedRawBuffer, IsLentWithItsSizeClampedOrDropped) {
    const StreamLayout layout{16, 8, Format::YUY2, 32, 32 * 8};
    std::shared_ptr<CaptureStream> stream = memory_stream(layout, 1);  // 512 bytes
    v4l2_buffer buffer = mapped_capture_buffer(GetParam().index);
    buffer.bytesused = GetParam().bytesused;
    buffer.flags = GetParam().flags;
    bool damaged = true;
    const std::shared_ptr<LentBuffer> lent = lend_dequeued(stream, buffer, 0, &damaged);
    ASSERT_EQ(lent != nullptr, GetParam().lent_bytes.has_value());
    EXPECT_FALSE(damaged);
    if (lent) EXPECT_EQ(lent->bytes_used, *GetParam().lent_bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, DequeuedRawBuffer,
    ::testing::Values(DequeueCase{"whole_frame", 256, 0, 0, 256},
                      DequeueCase{"over_reported", 100000, 0, 0, 512},
                      DequeueCase{"empty", 0, 0, 0, std::nullopt},
                      DequeueCase{"short", 255, 0, 0, std::nullopt},
                      DequeueCase{"error_flag", 256, V4L2_BUF_FLAG_ERROR, 0, std::nullopt},
                      DequeueCase{"unknown_index", 256, 0, 1, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A driver that reports more bytes than its buffer has: the frame is decoded
// from the buffer alone, never from the page after it (here one that
// faults). A JPEG cut short by the reported size is dropped.
TEST(DequeuedJpegBuffer, IsReadOnlyWithinItsBuffer) {
    const std::vector<uint8_t> jpeg = fixture("bars_64x48_422.jpg");
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    ASSERT_LE(jpeg.size(), page);
    auto* memory = static_cast<uint8_t*>(::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
                                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(memory, MAP_FAILED);
    const Mapping guard(memory + page, page);
    ASSERT_EQ(::mprotect(guard.data(), page, PROT_NONE), 0);
    std::memcpy(memory, jpeg.data(), jpeg.size());  // then zeros, as cameras pad
    auto stream = std::make_shared<CaptureStream>(UniqueFd(), "/dev/video-test");
    stream->buffers().set_layout({64, 48, Format::MJPEG, 128, 0});
    stream->buffers().add_buffer(Mapping(memory, page));

    v4l2_buffer buffer = mapped_capture_buffer(0);
    buffer.bytesused = uint32_t(jpeg.size() / 2);
    bool damaged = false;
    EXPECT_EQ(lend_dequeued(stream, buffer, 0, &damaged), nullptr);
    EXPECT_TRUE(damaged);  // counted so, not as a frame lost on the way

    buffer.bytesused = 1u << 20;
    std::shared_ptr<LentBuffer> lent = lend_dequeued(stream, buffer, 0, &damaged);
    ASSERT_NE(lent, nullptr);
    EXPECT_FALSE(damaged);
    EXPECT_EQ(lent->bytes_used, page);
    EXPECT_EQ(lent->jpeg_bytes, jpeg.size());  // found whole, without the zeros after it
    TakingCounts counts;
    const std::shared_ptr<Frame> frame = taken_frame(std::move(lent), Format::RGB, counts);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->format(), Format::RGB);
    const std::shared_ptr<Frame> undecoded =
        taken_frame(lend_dequeued(stream, buffer, 0), Format::MJPEG, counts);
    ASSERT_NE(undecoded, nullptr);
    ASSERT_EQ(undecoded->to_mjpeg().shape[0], jpeg.size());
    EXPECT_EQ(0, std::memcmp(undecoded->to_mjpeg().data, jpeg.data(), jpeg.size()));
}

// Motion-JPEG buffers are decoded when a consumer takes them, and only then:
// one replaced in the slot before anybody took it costs nothing. A JPEG
// decoded past stray bytes before its markers is delivered and counted.
TEST(TakenFrame, DecodesOnlyWhatIsTakenAndCountsWhatCannotBeDecoded) {
    const std::vector<uint8_t> jpeg = fixture("bars_64x48_422.jpg");
    const std::vector<uint8_t> stray = fixture("bars_64x48_422_stray.jpg");
    const StreamLayout layout{64, 48, Format::MJPEG, 128, 0};
    std::shared_ptr<CaptureStream> stream = memory_stream(layout, 4);  // buffers 1 and 2: no JPEG
    ASSERT_LE(std::max(jpeg.size(), stray.size()), stream->buffers().buffer(0).length());
    std::memcpy(stream->buffers().buffer(0).data(), jpeg.data(), jpeg.size());
    std::memcpy(stream->buffers().buffer(3).data(), stray.data(), stray.size());
    TakingCounts counts;
    LatestSlot<LentBuffer> slot;

    slot.put(std::make_shared<LentBuffer>(stream, 1, 100, 1));  // replaced before anybody takes it
    slot.put(std::make_shared<LentBuffer>(stream, 2, 100, 2));
    EXPECT_EQ(taken_frame(slot.take(), Format::RGB, counts), nullptr);
    EXPECT_EQ(counts.damaged.load(), 1u);

    slot.put(std::make_shared<LentBuffer>(stream, 0, jpeg.size(), 3));
    std::shared_ptr<Frame> frame = taken_frame(slot.take(), Format::RGB, counts);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->format(), Format::RGB);
    EXPECT_EQ(frame->timestamp(), 3u);
    EXPECT_EQ(frame->to_rgb().shape, (std::array<size_t, 3>{48, 64, 3}));
    EXPECT_EQ(counts.damaged.load(), 1u);
    EXPECT_EQ(counts.warned.load(), 0u);

    slot.put(std::make_shared<LentBuffer>(stream, 3, stray.size(), 4));
    std::shared_ptr<Frame> warned = taken_frame(slot.take(), Format::RGB, counts);
    ASSERT_NE(warned, nullptr);
    EXPECT_EQ(0, std::memcmp(warned->rgb_bytes(), frame->rgb_bytes(), 64 * 48 * 3));
    EXPECT_EQ(counts.damaged.load(), 1u);
    EXPECT_EQ(counts.warned.load(), 1u);
}

// Undecoded, a Motion-JPEG frame is its JPEG alone: in place where the driver
// keeps dequeued buffers and others remain to it, else a copy checked again.
// What is not one whole JPEG followed by nothing but zeros is damaged.
TEST(TakenFrame, UndecodedIsTheJpegWithoutItsPadding) {
    const std::vector<uint8_t> jpeg = fixture("bars_64x48_422.jpg");
    const StreamLayout layout{64, 48, Format::MJPEG, 128, 0};
    for (const bool driver_keeps : {true, false}) {
        SCOPED_TRACE(driver_keeps ? "in place" : "copied");
        std::shared_ptr<CaptureStream> stream = memory_stream(layout, 4);
        stream->buffers().set_keeps_dequeued_buffers(driver_keeps);
        const size_t length = stream->buffers().buffer(0).length();
        ASSERT_LT(jpeg.size() + 64, length);
        for (uint32_t index = 0; index < 3; ++index) {
            uint8_t* data = stream->buffers().buffer(index).data();
            std::memcpy(data, jpeg.data(), jpeg.size());
            std::memset(data + jpeg.size(), 0, length - jpeg.size());
        }
        stream->buffers().buffer(1).data()[jpeg.size() + 10] = 0x55;  // a stray byte after EOI
        TakingCounts counts;

        auto lent = std::make_shared<LentBuffer>(stream, 0, jpeg.size() + 64, 9);
        const std::weak_ptr<LentBuffer> returned = lent;
        const std::shared_ptr<Frame> frame = taken_frame(std::move(lent), Format::MJPEG, counts);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->format(), Format::MJPEG);
        EXPECT_EQ(frame->width(), 64u);
        EXPECT_EQ(frame->timestamp(), 9u);
        EXPECT_FALSE(frame->color().has_value());
        const PlaneView view = frame->to_mjpeg();
        ASSERT_EQ(view.shape[0], jpeg.size());
        EXPECT_EQ(0, std::memcmp(view.data, jpeg.data(), jpeg.size()));
        const uint8_t* buffer = stream->buffers().buffer(0).data();
        EXPECT_EQ(view.data == buffer, driver_keeps);
        EXPECT_EQ(returned.expired(), !driver_keeps);
        EXPECT_EQ(counts.copied.load(), driver_keeps ? 0u : 1u);

        EXPECT_EQ(taken_frame(std::make_shared<LentBuffer>(stream, 1, jpeg.size() + 64, 0),
                              Format::MJPEG, counts),
                  nullptr);
        EXPECT_EQ(taken_frame(std::make_shared<LentBuffer>(stream, 2, jpeg.size() - 2, 0),
                              Format::MJPEG, counts),
                  nullptr);  // cut before its EOI
        EXPECT_EQ(counts.damaged.load(), 2u);
    }
}

// The decodes other than RGB give the same picture: BGR reversed, RGBA as
// B,G,R with alpha 255, and grey of one byte per pixel.
TEST(TakenFrame, DecodesToEachFormatAsked) {
    const std::vector<uint8_t> jpeg = fixture("bars_64x48_422.jpg");
    const StreamLayout layout{64, 48, Format::MJPEG, 128, 0};
    std::shared_ptr<CaptureStream> stream = memory_stream(layout, 1);
    std::memcpy(stream->buffers().buffer(0).data(), jpeg.data(), jpeg.size());
    TakingCounts counts;
    const auto take = [&](Format output) {
        return taken_frame(std::make_shared<LentBuffer>(stream, 0, jpeg.size(), 0), output, counts);
    };
    const std::shared_ptr<Frame> rgb = take(Format::RGB);
    const std::shared_ptr<Frame> bgr = take(Format::BGR);
    const std::shared_ptr<Frame> rgba = take(Format::RGBA);
    const std::shared_ptr<Frame> gray = take(Format::GRAY8);
    ASSERT_TRUE(rgb && bgr && rgba && gray);
    EXPECT_EQ(bgr->to_bgr().shape, (std::array<size_t, 3>{48, 64, 3}));
    EXPECT_EQ(rgba->to_rgba().shape, (std::array<size_t, 3>{48, 64, 4}));
    const PlaneView grey = gray->to_gray();
    EXPECT_EQ(grey.ndim, 2u);
    EXPECT_EQ(grey.strides[0], 64);
    const uint8_t* r = rgb->to_rgb().data;
    const uint8_t* b = bgr->to_bgr().data;
    const uint8_t* a = rgba->to_rgba().data;
    bool grey_varies = false;
    for (size_t pixel = 0; pixel < 64 * 48; ++pixel) {
        for (size_t c = 0; c < 3; ++c) {
            ASSERT_EQ(b[pixel * 3 + c], r[pixel * 3 + 2 - c]) << pixel;
            ASSERT_EQ(a[pixel * 4 + c], r[pixel * 3 + 2 - c]) << pixel;
        }
        ASSERT_EQ(a[pixel * 4 + 3], 255) << pixel;
        grey_varies = grey_varies || grey.data[pixel] != grey.data[0];
    }
    EXPECT_TRUE(grey_varies);
    EXPECT_EQ(counts.damaged.load(), 0u);
}

// A multi-planar stream of NM12: luma and chroma each in a mapping of its
// own, with its own stride, each image starting at its plane's data offset.
// Each plane must hold a whole image plane; a copy keeps both planes.
struct TwoPlaneStream {
    static constexpr StreamLayout kLayout{16, 8, Format::NV12, 32, 32 * 8 + 24 * 4, 24};
    static constexpr size_t kLength = 512;

    TwoPlaneStream() {
        stream->buffers().set_layout(kLayout);
        stream->buffers().add_buffer(anonymous(0x11), anonymous(0x22));
        buffer.m.planes = planes.data();
        buffer.length = 2;
        planes[0] = plane(64, 64 + 32 * 8);
        planes[1] = plane(16, 16 + 24 * 4);
    }
    static Mapping anonymous(int fill) {
        void* memory = ::mmap(nullptr, kLength, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(memory, MAP_FAILED);
        std::memset(memory, fill, kLength);
        return Mapping(memory, kLength);
    }
    static v4l2_plane plane(uint32_t data_offset, uint32_t bytes_used) {
        v4l2_plane plane{};
        plane.length = kLength;
        plane.data_offset = data_offset;
        plane.bytesused = bytes_used;
        return plane;
    }

    std::shared_ptr<CaptureStream> stream =
        std::make_shared<CaptureStream>(UniqueFd(), "/dev/video-test");
    v4l2_buffer buffer = [] {
        v4l2_buffer buffer = mapped_capture_buffer(0);
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
        return buffer;
    }();
    std::array<v4l2_plane, 2> planes{};
};

TEST(TwoPlaneBuffer, ViewsEachPlaneInItsOwnMappingFromItsDataOffset) {
    TwoPlaneStream two;
    std::shared_ptr<LentBuffer> lent = lend_dequeued(two.stream, two.buffer, 0);
    ASSERT_NE(lent, nullptr);
    EXPECT_EQ(lent->bytes_used, 32u * 8);
    const std::shared_ptr<Frame> frame = frame_over(std::move(lent));
    const auto [y, uv] = frame->to_nv12();
    EXPECT_EQ(y.data, two.stream->buffers().buffer(0).data() + 64);
    EXPECT_EQ(uv.data, two.stream->buffers().chroma_plane(0).data() + 16);
    EXPECT_EQ(y.strides[0], 32);
    EXPECT_EQ(uv.strides[0], 24);
    EXPECT_EQ(uv.shape[0], 4u);
    EXPECT_EQ(uv.shape[1], 16u);
}

TEST(TwoPlaneBuffer, IsDroppedWhenEitherPlaneIsShortOrMissing) {
    TwoPlaneStream short_chroma;
    short_chroma.planes[1].bytesused -= 1;
    EXPECT_EQ(lend_dequeued(short_chroma.stream, short_chroma.buffer, 0), nullptr);
    TwoPlaneStream short_luma;
    short_luma.planes[0].bytesused -= 1;
    EXPECT_EQ(lend_dequeued(short_luma.stream, short_luma.buffer, 0), nullptr);
    TwoPlaneStream offset_past_payload;
    offset_past_payload.planes[1].data_offset = 200;
    EXPECT_EQ(lend_dequeued(offset_past_payload.stream, offset_past_payload.buffer, 0), nullptr);
    TwoPlaneStream one_plane;
    one_plane.buffer.length = 1;
    EXPECT_EQ(lend_dequeued(one_plane.stream, one_plane.buffer, 0), nullptr);
}

TEST(TwoPlaneBuffer, IsCopiedPlaneByPlaneWhenTakenUnderPressure) {
    TwoPlaneStream two;
    two.stream->buffers().set_keeps_dequeued_buffers(false);
    TakingCounts counts;
    const std::shared_ptr<Frame> frame =
        taken_frame(lend_dequeued(two.stream, two.buffer, 0), Format::RGB, counts);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(counts.copied.load(), 1u);
    std::memset(two.stream->buffers().buffer(0).data(), 0, TwoPlaneStream::kLength);
    std::memset(two.stream->buffers().chroma_plane(0).data(), 0, TwoPlaneStream::kLength);
    const auto [y, uv] = frame->to_nv12();
    EXPECT_EQ(uv.strides[0], 24);
    EXPECT_EQ(y.data[0], 0x11);
    EXPECT_EQ(y.data[32 * 7 + 15], 0x11);
    EXPECT_EQ(uv.data[0], 0x22);
    EXPECT_EQ(uv.data[24 * 3 + 15], 0x22);
}

// v4l2loopback writes each new image into its next buffer, held by a reader
// or not: a frame taken from such a driver is a copy, and its buffer goes
// back at once.
TEST(TakenFrame, IsACopyWhereTheDriverWritesIntoHeldBuffers) {
    const StreamLayout layout{16, 8, Format::YUY2, 40, 40 * 8};
    std::shared_ptr<CaptureStream> stream = memory_stream(layout, 1);
    stream->buffers().set_keeps_dequeued_buffers(false);
    auto lent = std::make_shared<LentBuffer>(stream, 0, layout.image_bytes, 77);
    const std::weak_ptr<LentBuffer> returned = lent;
    TakingCounts counts;
    const std::shared_ptr<Frame> frame = taken_frame(std::move(lent), Format::RGB, counts);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(returned.expired());
    const Mapping& written = stream->buffers().buffer(0);
    std::memset(written.data(), 0xEE, written.length());  // the next image

    const PlaneView view = frame->to_yuy2();
    EXPECT_EQ(frame->timestamp(), 77u);
    EXPECT_EQ(view.shape, (std::array<size_t, 3>{8, 16, 2}));
    EXPECT_EQ(view.strides[0], 40);
    EXPECT_EQ(view.data[0], 1);
    EXPECT_EQ(view.data[40 * 7 + 31], 1);  // the last byte of the image
}

// The driver of a memory stream: fills whichever buffer is back first, each
// image all one byte, the frame's number.
struct FillingDriver {
    std::shared_ptr<CaptureStream> stream;
    std::vector<std::weak_ptr<LentBuffer>> out;
    uint8_t number = 0;

    FillingDriver(const StreamLayout& layout, size_t buffers)
        : stream(memory_stream(layout, buffers)), out(buffers) {}

    // The next filled buffer; nullptr when the driver has none to fill.
    std::shared_ptr<LentBuffer> next() {
        for (uint32_t index = 0; index < out.size(); ++index) {
            if (!out[index].expired()) continue;
            const size_t bytes = stream->buffers().layout().image_bytes;
            auto lent = std::make_shared<LentBuffer>(stream, index, bytes, ++number);
            std::memset(lent->data(), number, bytes);
            out[index] = lent;
            return lent;
        }
        return nullptr;
    }

    bool in_buffers(const Frame& frame) const {
        const uint8_t* data = frame.to_yuy2().data;
        for (uint32_t index = 0; index < out.size(); ++index) {
            const Mapping& mapping = stream->buffers().buffer(index);
            if (data >= mapping.data() && data < mapping.data() + mapping.length()) return true;
        }
        return false;
    }
};

// A program that keeps every frame, from a driver that adds no buffers (the
// stream has no descriptor): the first frames are viewed in place
// until taking one more would leave the driver fewer than two buffers; from
// then on each is a copy whose buffer is back at once, so capture never
// stalls and no copy changes when its buffer is filled again. Once the
// program lets go and keeps up, frames are viewed in place again.
TEST(TakenFrame, IsACopyWhenKeepingItWouldLeaveTheDriverTooFewBuffers) {
    const StreamLayout layout{16, 8, Format::YUY2, 40, 40 * 8};
    FillingDriver driver(layout, 4);
    TakingCounts counts;
    std::vector<std::shared_ptr<Frame>> kept;
    for (int taken = 0; taken < 16; ++taken) {
        std::shared_ptr<LentBuffer> filled = driver.next();
        ASSERT_NE(filled, nullptr) << "the driver ran out of buffers after " << taken;
        kept.push_back(taken_frame(std::move(filled), Format::RGB, counts));
        EXPECT_GE(driver.stream->buffers_with_driver(), kBuffersLeftToDriver);
        EXPECT_EQ(driver.in_buffers(*kept.back()), taken < 2) << taken;
    }
    EXPECT_EQ(counts.copied.load(), 14u);
    for (size_t i = 0; i < kept.size(); ++i) {
        const PlaneView view = kept[i]->to_yuy2();
        EXPECT_EQ(view.strides[0], 40);
        EXPECT_EQ(kept[i]->timestamp(), i + 1);
        EXPECT_EQ(view.data[0], i + 1) << "frame " << i << " changed";
        EXPECT_EQ(view.data[40 * 7 + 31], i + 1) << "frame " << i << " changed";
    }

    kept.clear();
    for (int taken = 0; taken < 8; ++taken) {
        const std::shared_ptr<Frame> frame = taken_frame(driver.next(), Format::RGB, counts);
        EXPECT_TRUE(driver.in_buffers(*frame));
    }
    EXPECT_EQ(counts.copied.load(), 14u);
}

// A program that keeps the last eight frames: copies reuse the memory of
// those it let go, so a long run allocates no more images than it keeps.
TEST(TakenFrame, CopiesReuseTheMemoryOfCopiesLetGo) {
    const StreamLayout layout{16, 8, Format::YUY2, 32, 32 * 8};
    FillingDriver driver(layout, 4);
    TakingCounts counts;
    std::deque<std::shared_ptr<Frame>> last;
    for (int taken = 0; taken < 200; ++taken) {
        last.push_back(taken_frame(driver.next(), Format::RGB, counts));
        if (last.size() > 8) last.pop_front();
        EXPECT_EQ(last.back()->to_yuy2().data[0], uint8_t(taken + 1));
    }
    EXPECT_GT(counts.copied.load(), 150u);
    EXPECT_LE(driver.stream->buffers().copies()->allocated(), 8u);
}

// Blocks of the pool's size are reused; while all are taken, and for
// another size, they come from the heap, and every block is distinct.
TEST(BlockPool, ReusesItsBlocksAndFallsBackToTheHeap) {
    BlockPool::Owner owner;
    BlockPool& pool = *owner.get();
    std::vector<void*> taken;
    for (size_t i = 0; i < BlockPool::kBlocks + 1; ++i) taken.push_back(pool.allocate(48));
    void* other_size = pool.allocate(40);
    EXPECT_EQ(pool.allocated(), 3u);  // the pool's blocks, one past them, the other size
    std::vector<void*> distinct = taken;
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
    void* freed = taken[7];
    pool.deallocate(freed, 48);
    EXPECT_EQ(pool.allocate(48), freed);
    for (void* block : taken) pool.deallocate(block, 48);
    pool.deallocate(other_size, 40);
    for (int i = 0; i < 200; ++i) pool.deallocate(pool.allocate(48), 48);
    EXPECT_EQ(pool.allocated(), 3u);

    // A block outlives its pool's owner; the pool goes with it (ASan sees
    // a use after free otherwise).
    BlockPool* orphaned;
    void* outliving;
    {
        BlockPool::Owner gone;
        orphaned = gone.get();
        outliving = orphaned->allocate(48);
    }
    std::memset(outliving, 0, 48);
    orphaned->deallocate(outliving, 48);
}

struct BoundCase {
    const char* name;
    size_t count, bytes, length, wanted, fit;
};

void PrintTo(const BoundCase& bound, std::ostream* out) { *out << bound.name; }

class BufferBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(BufferBound, AddsBuffersUpToTheCountAndTheMemoryWhicheverComesFirst) {
    const BoundCase& c = GetParam();
    EXPECT_EQ(buffers_within_bound(c.count, c.bytes, c.length, c.wanted), c.fit);
}

constexpr size_t kMiB = size_t{1} << 20;
INSTANTIATE_TEST_SUITE_P(
    Bounds, BufferBound,
    ::testing::Values(BoundCase{"room for all", 4, 4 * 2 * kMiB, 2 * kMiB, 2, 2},
                      BoundCase{"one below the count", kMostBuffers - 1, 31 * kMiB, kMiB, 2, 1},
                      BoundCase{"at the count", kMostBuffers, 32 * kMiB, kMiB, 1, 0},
                      BoundCase{"memory for one more", 15, kMostBufferBytes - 17 * kMiB,
                                16 * kMiB, 2, 1},
                      BoundCase{"memory to the byte", 1, kMostBufferBytes - 16 * kMiB, 16 * kMiB,
                                3, 1},
                      BoundCase{"one buffer over the budget", 0, 0, kMostBufferBytes + 1, 1, 0}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// Buffers added while frames read the first ones never move them, and no
// more are taken than there is room for.
TEST(MappedBuffers, AddedBuffersLeaveTheFirstInPlaceUpToTheirRoom) {
    const StreamLayout layout{16, 8, Format::YUY2, 32, 32 * 8};
    std::shared_ptr<CaptureStream> stream = memory_stream(layout, 1);
    const uint8_t* first = stream->buffers().buffer(0).data();
    const size_t length = stream->buffers().buffer(0).length();
    size_t added = 0;
    for (size_t i = 1; i < kMostBuffers + 2; ++i) {
        void* memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                              -1, 0);
        ASSERT_NE(memory, MAP_FAILED);
        added += stream->buffers().add_buffer(Mapping(memory, length));
    }
    EXPECT_EQ(added, kMostBuffers - 1);
    EXPECT_EQ(stream->buffers().buffer_count(), kMostBuffers);
    EXPECT_EQ(stream->buffers().total_bytes(), kMostBuffers * length);
    EXPECT_EQ(stream->buffers().buffer(0).data(), first);
    EXPECT_EQ(first[0], 1);
    // A stream without a descriptor adds none.
    EXPECT_FALSE(stream->leave_with_driver(kMostBuffers + 1));
}

}  // namespace
}  // namespace uvc::v4l2
