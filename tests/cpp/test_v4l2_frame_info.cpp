// What a V4L2 frame says about itself: its colour encoding from the format
// the driver reported, its sequence number, and the gaps that count as lost.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <memory>
#include <ostream>
#include <string>

#include "v4l2/buffer_frame.h"
#include "v4l2/colorimetry.h"
#include "v4l2/dequeued_buffer.h"
#include "v4l2_memory.h"

namespace uvc::v4l2 {
namespace {

// One format as a driver reports it, and the range and matrix expected from it. A 0 in ycbcr_enc
// or quantization is V4L2's default value, which leaves the choice to the colorspace.
struct ColorCase {
    const char* name;
    uint32_t colorspace;
    uint32_t ycbcr_enc;
    uint32_t quantization;
    bool extended;  // priv says the extended fields are filled in
    ColorRange range;
    ColorMatrix matrix;
};

// GoogleTest finds this overload by the argument's type and prints the case name in failures
// instead of the raw bytes of the struct.
void PrintTo(const ColorCase& c, std::ostream* out) { *out << c.name; }

class DriverColor : public ::testing::TestWithParam<ColorCase> {};

TEST_P(DriverColor, GivesRangeAndMatrixWithTheKernelsDefaults) {
    v4l2_pix_format format{};
    format.colorspace = GetParam().colorspace;
    format.ycbcr_enc = GetParam().ycbcr_enc;
    format.quantization = GetParam().quantization;
    // The magic value in priv is how V4L2 marks the extended fields as filled in; with 0 there,
    // color_of must not read them.
    format.priv = GetParam().extended ? V4L2_PIX_FMT_PRIV_MAGIC : 0;
    const FrameColor color = color_of(format);
    EXPECT_EQ(color.range, GetParam().range);
    EXPECT_EQ(color.matrix, GetParam().matrix);
}

constexpr ColorRange kVideo = ColorRange::Video, kFull = ColorRange::Full;
constexpr ColorMatrix k601 = ColorMatrix::BT601, k709 = ColorMatrix::BT709,
                      k2020 = ColorMatrix::BT2020;

// An explicit encoding or quantization overrides what the colorspace implies: sRGB alone gives
// video range and BT.601, but with the 709 encoding and full range set it gives those. The names
// become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, DriverColor,
    ::testing::Values(
        ColorCase{"srgb_defaults", V4L2_COLORSPACE_SRGB, 0, 0, true, kVideo, k601},
        ColorCase{"sdtv_defaults", V4L2_COLORSPACE_SMPTE170M, 0, 0, true, kVideo, k601},
        ColorCase{"rec709_defaults", V4L2_COLORSPACE_REC709, 0, 0, true, kVideo, k709},
        ColorCase{"bt2020_defaults", V4L2_COLORSPACE_BT2020, 0, 0, true, kVideo, k2020},
        ColorCase{"jpeg_defaults_full", V4L2_COLORSPACE_JPEG, 0, 0, true, kFull, k601},
        ColorCase{"unset_colorspace", V4L2_COLORSPACE_DEFAULT, 0, 0, true, kVideo, k601},
        ColorCase{"explicit_709_full", V4L2_COLORSPACE_SRGB, V4L2_YCBCR_ENC_709,
                  V4L2_QUANTIZATION_FULL_RANGE, true, kFull, k709},
        ColorCase{"explicit_limited_on_jpeg", V4L2_COLORSPACE_JPEG, V4L2_YCBCR_ENC_601,
                  V4L2_QUANTIZATION_LIM_RANGE, true, kVideo, k601},
        ColorCase{"xv709", V4L2_COLORSPACE_REC709, V4L2_YCBCR_ENC_XV709, 0, true, kVideo, k709},
        ColorCase{"bt2020_constant_luminance", V4L2_COLORSPACE_BT2020,
                  V4L2_YCBCR_ENC_BT2020_CONST_LUM, 0, true, kVideo, k2020},
        // Without priv's word the extended fields are noise: defaults apply.
        ColorCase{"extended_fields_undefined", V4L2_COLORSPACE_REC709, V4L2_YCBCR_ENC_BT2020,
                  V4L2_QUANTIZATION_FULL_RANGE, false, kVideo, k709}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SequenceGaps, CountFramesSkippedAcrossTheCountersWrap) {
    struct Case {
        uint32_t previous, sequence;
        uint64_t skipped;
    };
    // Skipped frames are the distance modulo 2^32 less one: from 0xFFFFFFFE to 2 is 4 steps, so 3
    // were lost (0xFFFFFFFF, 0 and 1). A repeated number or a step back, as from 7 to 3, counts as
    // no loss, not as a gap of nearly 2^32.
    for (const Case c : {Case{0, 1, 0}, Case{0, 4, 3}, Case{0xFFFFFFFFu, 0, 0},
                         Case{0xFFFFFFFEu, 2, 3}, Case{7, 7, 0}, Case{7, 3, 0}})
        EXPECT_EQ(frames_skipped_between(c.previous, c.sequence), c.skipped)
            << c.previous << " -> " << c.sequence;
}

// Colour is fixed when a buffer is lent, so a later set_color affects only later frames, even
// while an earlier one is still held.
TEST(BufferFrame, CarriesItsNumberAndTheStreamsColorWhenItCame) {
    const StreamLayout layout{16, 8, Format::YUY2, 32, 32 * 8};
    std::shared_ptr<CaptureStream> stream = memory_stream(layout, 2);
    stream->set_color({ColorRange::Full, ColorMatrix::BT709});
    v4l2_buffer buffer = mapped_capture_buffer(0);
    // Exactly one image, 32 bytes by 8 rows; a shorter buffer would be dropped instead of lent.
    buffer.bytesused = 256;
    buffer.sequence = 41;
    // The frame's number is the 64-bit argument, not the driver's 32-bit counter: 0x100000029 is
    // 41 after one wrap.
    const std::shared_ptr<Frame> frame = frame_over(lend_dequeued(stream, buffer, 0x100000029u));
    // The driver reports another encoding before the next buffer.
    stream->set_color({ColorRange::Video, ColorMatrix::BT2020});
    // The first frame still holds buffer 0, so the second image comes in buffer 1. The sequence
    // field stays 41, yet the frame must report 0x10000002A, the number passed in.
    buffer.index = 1;
    const std::shared_ptr<Frame> next = frame_over(lend_dequeued(stream, buffer, 0x10000002Au));

    EXPECT_EQ(frame->sequence(), 0x100000029u);
    ASSERT_TRUE(frame->color());
    EXPECT_EQ(frame->color()->range, ColorRange::Full);
    EXPECT_EQ(frame->color()->matrix, ColorMatrix::BT709);
    EXPECT_EQ(next->sequence(), 0x10000002Au);
    ASSERT_TRUE(next->color());
    EXPECT_EQ(next->color()->range, ColorRange::Video);
    EXPECT_EQ(next->color()->matrix, ColorMatrix::BT2020);
}

}  // namespace
}  // namespace uvc::v4l2
