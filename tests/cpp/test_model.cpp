#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "model/format.h"
#include "model/frame.h"
#include "model/frame_rate.h"

namespace uvc {
namespace {

TEST(Format, ValuesNamesAndSizes) {
    struct Case {
        Format format;
        std::string name;
        size_t bytes_per_pixel;
        size_t image_bytes;  // 481 rows, 640 bytes apart
    };
    const std::vector<Case> table = {
        {Format::MJPEG, "MJPEG", 0, 0},  // compressed: no fixed size
        {Format::YUY2, "YUY2", 2, 640u * 481},
        {Format::NV12, "NV12", 1, 640u * 481 + 640u * 240},
        {Format::RGB, "RGB", 3, 640u * 481},
        {Format::RGBA, "RGBA", 4, 640u * 481},
        {Format::GRAY8, "GRAY8", 1, 640u * 481},
        {Format::GRAY16, "GRAY16", 2, 640u * 481},
        {Format::UYVY, "UYVY", 2, 640u * 481},
        {Format::BGR, "BGR", 3, 640u * 481}};
    for (size_t i = 0; i < table.size(); ++i) {
        const Case& c = table[i];
        EXPECT_EQ(static_cast<int>(c.format), static_cast<int>(i));
        EXPECT_EQ(short_name(c.format), c.name);
        EXPECT_EQ(bytes_per_pixel(c.format), c.bytes_per_pixel) << c.name;
        EXPECT_EQ(image_bytes(c.format, 481, 640), c.image_bytes) << c.name;
    }
    for (const Format unnamed : {static_cast<Format>(9), static_cast<Format>(-1)}) {
        EXPECT_EQ(short_name(unnamed), "");
        EXPECT_EQ(bytes_per_pixel(unnamed), 0u);
        EXPECT_EQ(image_bytes(unnamed, 481, 640), 0u);
    }
}

TEST(FrameRate, ServedWithinHalfAFramePerSecond) {
    struct Case {
        double slowest, fastest, fps;
        bool served;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {29.97, 29.97, 30, true}, {30.5, 30.5, 30, true}, {29.5, 29.5, 30, true},
        {30.51, 30.51, 30, false}, {24, 25, 26, false},   {1, 30, 15, true},
        {nan, 30, 15, false},      {1, nan, 15, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(serves_rate(c.slowest, c.fastest, c.fps), c.served)
            << c.slowest << "-" << c.fastest << " for " << c.fps;
}

TEST(Descriptors, CopiesAreIndependentValues) {
    DeviceInfo source{"USB Camera", "id-1", 2};
    DeviceInfo copy = source;
    copy.name[0] = 'X';
    EXPECT_EQ(source.name, "USB Camera");
    EXPECT_EQ(copy.unique_id, source.unique_id);
    EXPECT_EQ(copy.index, 2u);

    static_assert(std::is_trivially_copyable_v<FormatInfo>);
    FormatInfo mode{640, 480, 30, Format::YUY2}, bytes{};
    std::memcpy(&bytes, &mode, sizeof mode);
    EXPECT_EQ(bytes.width, 640u);
    EXPECT_EQ(bytes.fps, 30u);
    EXPECT_EQ(bytes.format, Format::YUY2);
}

static_assert(!std::is_copy_constructible_v<Frame> && !std::is_move_constructible_v<Frame>);

std::string failure_of(const std::function<void()>& view) {
    try {
        view();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(Frame, EveryViewChecksFormatBeforeData) {
    struct Case {
        Format format;
        std::string nv12, yuy2, rgb, rgba;
    };
    // A frame of each format with no planes set: its own view reports the
    // missing data, every other view the format.
    const std::vector<Case> cases = {
        {Format::NV12, "NV12 planes not set", "Frame is not YUY2 format", "Frame is not RGB format", "Frame is not RGBA format"},
        {Format::YUY2, "Frame is not NV12 format", "Packed plane not set", "Frame is not RGB format", "Frame is not RGBA format"},
        {Format::RGBA, "Frame is not NV12 format", "Frame is not YUY2 format", "Frame is not RGB format", "Packed plane not set"},
        {Format::MJPEG, "Frame is not NV12 format", "Frame is not YUY2 format", "Frame is not RGB format", "Frame is not RGBA format"},
    };
    uint8_t pixels[64] = {};
    for (const auto& c : cases) {
        auto frame = std::make_shared<Frame>(4, 4, c.format);
        if (c.format == Format::NV12) frame->set_packed_plane(pixels, 8);  // not what NV12 reads
        EXPECT_EQ(failure_of([&] { frame->to_nv12(); }), c.nv12);
        EXPECT_EQ(failure_of([&] { frame->to_yuy2(); }), c.yuy2);
        EXPECT_EQ(failure_of([&] { frame->to_rgb(); }), c.rgb);
        EXPECT_EQ(failure_of([&] { frame->to_rgba(); }), c.rgba);
    }
}

TEST(Frame, Nv12NeedsBothPlanes) {
    uint8_t luma[16] = {};
    auto frame = std::make_shared<Frame>(4, 4, Format::NV12);
    frame->set_nv12_planes(luma, 4, nullptr, 4);
    EXPECT_EQ(failure_of([&] { frame->to_nv12(); }), "NV12 planes not set");
}

TEST(Frame, ViewsDescribeStridedPlanesInPlace) {
    std::vector<uint8_t> memory(1344 * 481 * 2);
    auto nv12 = std::make_shared<Frame>(640, 481, Format::NV12);
    nv12->set_nv12_planes(memory.data(), 704, memory.data() + 704 * 481, 768);
    const auto [y, uv] = nv12->to_nv12();
    EXPECT_EQ(y.data, memory.data());
    EXPECT_EQ(y.ndim, 2u);
    EXPECT_EQ(y.shape[0], 481u);
    EXPECT_EQ(y.shape[1], 640u);
    EXPECT_EQ(y.strides[0], 704);
    EXPECT_EQ(y.strides[1], 1);
    EXPECT_EQ(uv.data, memory.data() + 704 * 481);
    EXPECT_EQ(uv.shape[0], 240u);  // 481 / 2, rounded down
    EXPECT_EQ(uv.shape[1], 640u);
    EXPECT_EQ(uv.strides[0], 768);

    auto yuy2 = std::make_shared<Frame>(640, 480, Format::YUY2);
    yuy2->set_packed_plane(memory.data(), 1344);
    const PlaneView packed = yuy2->to_yuy2();
    EXPECT_EQ(packed.ndim, 3u);
    EXPECT_EQ((std::array<size_t, 3>{packed.shape}), (std::array<size_t, 3>{480, 640, 2}));
    EXPECT_EQ((std::array<int64_t, 3>{packed.strides}), (std::array<int64_t, 3>{1344, 2, 1}));

    auto rgba = std::make_shared<Frame>(16, 8, Format::RGBA);
    rgba->set_packed_plane(memory.data(), 80);
    EXPECT_EQ((std::array<size_t, 3>{rgba->to_rgba().shape}), (std::array<size_t, 3>{8, 16, 4}));
    EXPECT_EQ(rgba->to_rgba().strides[0], 80);
}

TEST(Frame, PackedViewsOfEachCameraFormat) {
    struct Case {
        Format format;
        PlaneView (Frame::*view)() const;
        size_t ndim, element_bytes;
        std::array<size_t, 3> shape;
        std::array<int64_t, 3> strides;
    };
    // 16 x 8 pixels, rows 100 bytes apart.
    const std::vector<Case> cases = {
        {Format::GRAY8, &Frame::to_gray, 2, 1, {8, 16, 1}, {100, 1, 1}},
        {Format::GRAY16, &Frame::to_gray, 2, 2, {8, 16, 1}, {100, 2, 2}},
        {Format::UYVY, &Frame::to_uyvy, 3, 1, {8, 16, 2}, {100, 2, 1}},
        {Format::BGR, &Frame::to_bgr, 3, 1, {8, 16, 3}, {100, 3, 1}},
        {Format::RGB, &Frame::to_rgb, 3, 1, {8, 16, 3}, {100, 3, 1}},
    };
    std::vector<uint8_t> memory(100 * 8);
    for (const Case& c : cases) {
        auto frame = std::make_shared<Frame>(16, 8, c.format, Frame::PixelsInBuffer{});
        EXPECT_EQ(frame->rgb_bytes(), nullptr) << short_name(c.format);
        frame->set_packed_plane(memory.data(), 100);
        const PlaneView view = ((*frame).*c.view)();
        EXPECT_EQ(view.data, memory.data());
        EXPECT_EQ(view.ndim, c.ndim) << short_name(c.format);
        EXPECT_EQ(view.element_bytes, c.element_bytes) << short_name(c.format);
        for (size_t axis = 0; axis < c.ndim; ++axis) {
            EXPECT_EQ(view.shape[axis], c.shape[axis]) << short_name(c.format) << " axis " << axis;
            EXPECT_EQ(view.strides[axis], c.strides[axis]) << short_name(c.format) << " axis " << axis;
        }
    }
    auto yuy2 = std::make_shared<Frame>(16, 8, Format::YUY2);
    yuy2->set_packed_plane(memory.data(), 100);
    EXPECT_EQ(failure_of([&] { yuy2->to_gray(); }), "Frame is not GRAY8 or GRAY16 format");
    EXPECT_EQ(failure_of([&] { yuy2->to_uyvy(); }), "Frame is not UYVY format");
    EXPECT_EQ(failure_of([&] { yuy2->to_bgr(); }), "Frame is not BGR format");
    auto gray = std::make_shared<Frame>(16, 8, Format::GRAY8);
    gray->set_packed_plane(memory.data(), 100);
    EXPECT_EQ(failure_of([&] { gray->to_yuy2(); }), "Frame is not YUY2 format");
    EXPECT_EQ(failure_of([&] { gray->to_rgb(); }), "Frame is not RGB format");
}

TEST(Frame, MjpegViewIsTheImageBytes) {
    std::vector<uint8_t> memory(300);
    auto mjpeg = std::make_shared<Frame>(640, 480, Format::MJPEG, Frame::PixelsInBuffer{});
    EXPECT_EQ(failure_of([&] { mjpeg->to_mjpeg(); }), "JPEG image not set");
    mjpeg->set_compressed_image(memory.data() + 4, 250);
    const PlaneView view = mjpeg->to_mjpeg();
    EXPECT_EQ(view.data, memory.data() + 4);
    EXPECT_EQ(view.ndim, 1u);
    EXPECT_EQ(view.shape[0], 250u);
    EXPECT_EQ(view.strides[0], 1);
    EXPECT_EQ(failure_of([&] { mjpeg->to_rgb(); }), "Frame is not RGB format");
    EXPECT_FALSE(mjpeg->color().has_value());
    auto rgb = std::make_shared<Frame>(16, 8, Format::RGB);
    EXPECT_EQ(failure_of([&] { rgb->to_mjpeg(); }), "Frame is not MJPEG format");
}

TEST(Frame, RgbFramesOwnZeroedPixels) {
    auto rgb = std::make_shared<Frame>(640, 480, Format::RGB);
    const PlaneView view = rgb->to_rgb();
    EXPECT_TRUE(view.dense);
    EXPECT_EQ((std::array<size_t, 3>{view.shape}), (std::array<size_t, 3>{480, 640, 3}));
    EXPECT_EQ((std::array<int64_t, 3>{view.strides}), (std::array<int64_t, 3>{1920, 3, 1}));
    for (size_t i = 0; i < 640 * 480 * 3; i += 4099) EXPECT_EQ(view.data[i], 0);

    auto empty = std::make_shared<Frame>(0, 480, Format::RGB);
    EXPECT_EQ(failure_of([&] { empty->to_rgb(); }), "RGB data not set");
    auto mjpeg = std::make_shared<Frame>(640, 480, Format::MJPEG);
    EXPECT_EQ(failure_of([&] { mjpeg->to_rgb(); }), "Frame is not RGB format");
    EXPECT_EQ(mjpeg->rgb_bytes(), nullptr);  // pixels no view could show
}

int releases = 0;
void count_release(void*) noexcept { ++releases; }
void no_claim(void*) noexcept {}
constexpr NativeBufferKind kTestKind{"TestBuffer", &no_claim, &no_claim};

TEST(Frame, ReleaseRunsOnceWhenTheLastHolderGoes) {
    releases = 0;
    uint8_t pixels[32] = {};
    int buffer = 0;
    auto frame = std::make_shared<Frame>(4, 4, Format::YUY2);
    frame->set_native_buffer(&buffer, &count_release, kTestKind);
    frame->set_packed_plane(pixels, 8);
    auto holder = frame;
    for (int i = 0; i < 5; ++i) frame->to_yuy2();
    frame.reset();
    EXPECT_EQ(releases, 0);
    holder.reset();
    EXPECT_EQ(releases, 1);
}

TEST(Frame, HalfSetNativeBufferReleasesNothing) {
    releases = 0;
    int buffer = 0;
    std::make_shared<Frame>(4, 4, Format::RGBA)->set_native_buffer(&buffer, nullptr, kTestKind);
    std::make_shared<Frame>(4, 4, Format::RGBA)
        ->set_native_buffer(nullptr, &count_release, kTestKind);
    EXPECT_EQ(releases, 0);
}

TEST(FrameColor, OnlyYCbCrFramesCarryOneAndItDefaultsToVideoRangeBT601) {
    for (Format format : {Format::YUY2, Format::NV12}) {
        Frame frame(4, 2, format);
        ASSERT_TRUE(frame.color()) << short_name(format);
        EXPECT_EQ(frame.color()->range, ColorRange::Video);
        EXPECT_EQ(frame.color()->matrix, ColorMatrix::BT601);
        frame.set_color({ColorRange::Full, ColorMatrix::BT2020});
        EXPECT_EQ(color_range_name(frame.color()->range), "full");
        EXPECT_EQ(color_matrix_name(frame.color()->matrix), "bt2020");
    }
    for (Format format : {Format::RGB, Format::RGBA, Format::MJPEG}) {
        Frame frame(4, 2, format);
        frame.set_color({ColorRange::Full, ColorMatrix::BT709});
        EXPECT_FALSE(frame.color()) << short_name(format);
    }
    EXPECT_EQ(color_range_name(ColorRange::Video), "video");
    EXPECT_EQ(color_matrix_name(ColorMatrix::BT601), "bt601");
    EXPECT_EQ(color_matrix_name(ColorMatrix::BT709), "bt709");
}

TEST(Frame, HandsOnItsNativeBufferWithItsKind) {
    int buffer = 0;
    auto frame = std::make_shared<Frame>(4, 4, Format::RGBA);
    EXPECT_FALSE(frame->native_buffer());
    frame->set_native_buffer(&buffer, &no_claim, kTestKind);
    const std::optional<NativeBuffer> native = frame->native_buffer();
    ASSERT_TRUE(native);
    EXPECT_EQ(native->handle, &buffer);
    EXPECT_EQ(native->kind, &kTestKind);

    auto unset = std::make_shared<Frame>(4, 4, Format::RGBA);
    unset->set_native_buffer(nullptr, &no_claim, kTestKind);
    EXPECT_FALSE(unset->native_buffer());
}

}  // namespace
}  // namespace uvc
