// Why a V4L2 start is refused, without a driver: the messages for too little
// USB bandwidth and for interlaced video, and a camera that frames of an
// ended stream still hold on kernels without orphaned buffers.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "v4l2/buffer_frame.h"
#include "v4l2/errors.h"
#include "v4l2/held_queues.h"
#include "v4l2_memory.h"

namespace uvc::v4l2 {
namespace {

TEST(StartErrors, NameTheUsbBandwidthForTheModeAndOtherwiseTheSystemsText) {
    struct Case {
        int err;
        Format format;
        bool usb;
        std::string message;
    };
    const std::string failed = "VIDIOC_STREAMON failed on /dev/video0: ";
    const Case cases[] = {
        {ENOSPC, Format::YUY2, true,
         failed + "not enough USB bandwidth for 1920x1080@30 YUY2: try MJPEG, a lower rate or "
                  "size, or another USB port"},
        {ENOSPC, Format::MJPEG, true,
         failed + "not enough USB bandwidth for 1920x1080@30 MJPEG: try a lower rate or size, "
                  "or another USB port"},
        {ENOSPC, Format::YUY2, false, failed + std::strerror(ENOSPC)},
        {EIO, Format::YUY2, true, failed + std::strerror(EIO)},
        {EBUSY, Format::YUY2, true,
         std::string("Camera /dev/video0 is in use by another program (VIDIOC_STREAMON: ") +
             std::strerror(EBUSY) + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            throw_streamon_error("/dev/video0", c.err, 1920, 1080, 30, c.format, c.usb);
            ADD_FAILURE() << "did not throw";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

TEST(StartErrors, OnlyProgressiveVideoIsCaptured) {
    EXPECT_NO_THROW(require_progressive("/dev/video0", V4L2_FIELD_NONE));
    EXPECT_NO_THROW(require_progressive("/dev/video0", V4L2_FIELD_ANY));
    const std::pair<uint32_t, const char*> interlaced[] = {
        {V4L2_FIELD_TOP, "top"},
        {V4L2_FIELD_INTERLACED, "interlaced"},
        {V4L2_FIELD_ALTERNATE, "alternate"},
        {V4L2_FIELD_INTERLACED_BT, "interlaced-bt"},
        {42, "42"},
    };
    for (const auto& [field, name] : interlaced) {
        try {
            require_progressive("/dev/video0", field);
            ADD_FAILURE() << name << " accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), std::string("Camera /dev/video0 delivers interlaced video "
                                                "(field order ") +
                                        name + "): only progressive video can be captured");
        }
    }
}

// A kernel without orphaned buffers keeps the camera claimed by an ended
// stream while its frames map its buffers: a new start says so, and goes
// ahead once they are released. A kernel with them frees the camera at once.
TEST(HeldQueues, RefuseAStartWhileFramesOfAnEndedStreamHoldTheCamera) {
    const std::string node = "/dev/video-held-test";
    const StreamLayout layout{16, 8, Format::YUY2, 32, 32 * 8};
    for (const bool orphans : {false, true}) {
        SCOPED_TRACE(orphans ? "orphaned buffers" : "no orphaned buffers");
        // A descriptor whose stream ioctls fail harmlessly.
        auto stream = memory_stream(layout, 1, UniqueFd(::open("/dev/null", O_RDWR)), node);
        stream->set_orphans_buffers(orphans);
        std::shared_ptr<Frame> frame = frame_over(std::make_shared<LentBuffer>(stream, 0, 0, 0));
        stream->end();
        stream.reset();
        if (orphans) {
            EXPECT_NO_THROW(refuse_while_held_by_frames(node));
        } else {
            try {
                refuse_while_held_by_frames(node);
                ADD_FAILURE() << "started while frames hold the camera";
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(std::string(error.what()),
                          "Camera " + node + " cannot start while frames of its previous "
                          "capture are held: this kernel frees the camera's buffers only when "
                          "the last of those frames is released");
            }
            EXPECT_NO_THROW(refuse_while_held_by_frames("/dev/video-other"));
        }
        frame.reset();
        EXPECT_NO_THROW(refuse_while_held_by_frames(node));
    }
}

}  // namespace
}  // namespace uvc::v4l2
