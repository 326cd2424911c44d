/*
 * Wraps one freshly made pixel buffer in a sample, passes it directly to a capture delegate, and
 * takes the resulting frame back out of the slot that the delegate was given.
 */
#include "simulated/frame_factory.h"

#include <cstring>

#include "macos/capture_delegate.h"
#include "simulated/objects.h"
#include "simulated/picture.h"
#include "simulated/world.h"

namespace uvc::sim {

MadeFrame make_frame(const FrameRequest& request) {
    PixelBuffer* image = PixelBuffer::create(request.pixel_format, request.width,
                                             request.height, request.row_padding);
    if (request.fill) {
        for (size_t i = 0; i < image->plane_count(); ++i)
            std::memset(image->producer_plane(i), *request.fill,
                        image->plane(i).bytes_per_row * image->plane(i).height);
    } else {
        PictureRenderer(request.pixel_format, request.width, request.height)
            .draw(*image, request.picture_frame);
    }

    auto slot = std::make_shared<FrameSlot>();
    auto delegate = CaptureDelegate::create(slot, std::make_shared<ConnectionCallbacks>());
    // Comes after the drawing, because draw() sets a matrix tag of its own that would otherwise
    // replace the requested one.
    image->set_ycbcr_matrix(request.ycbcr_matrix);
    platform::SampleBuffer sample{image, time_from_seconds(request.presentation_seconds)};
    // Read before release(), which frees the buffer if the delivery kept no claim on it.
    const uint64_t id = image->id();
    delegate->capture_output(sample);
    image->release();  // the sample's own reference
    return {slot->take(), id};
}

}  // namespace uvc::sim
