// Sample buffers and pixel buffers: CoreMedia and CoreVideo calls, which raise
// no Objective-C exceptions.
#include <utility>

#include "macos/avfoundation/handles.h"

namespace uvc::platform {

namespace {

CVPixelBufferRef pixels(PixelBuffer buffer) noexcept {
    return static_cast<CVPixelBufferRef>(buffer);
}

// One attachment of a buffer, held for as long as this object lives. From
// macOS 12 it is a copy, released here; macOS 11 has only the call that lends
// it, which must not be released.
class Attachment {
public:
    Attachment(CVBufferRef buffer, CFStringRef key) noexcept {
        if (@available(macOS 12.0, *)) {
            value_ = CVBufferCopyAttachment(buffer, key, nullptr);
            owned_ = true;
        } else {
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
            value_ = CVBufferGetAttachment(buffer, key, nullptr);
#pragma clang diagnostic pop
        }
    }
    ~Attachment() {
        if (owned_ && value_) CFRelease(value_);
    }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    CFTypeRef get() const noexcept { return value_; }

private:
    CFTypeRef value_ = nullptr;
    bool owned_ = false;
};

}  // namespace

PixelBuffer sample_buffer_image_buffer(SampleBuffer& sample) {
    return CMSampleBufferGetImageBuffer(sample.buffer);
}

Time sample_buffer_presentation_time(SampleBuffer& sample) {
    return avfoundation::from_cm_time(CMSampleBufferGetPresentationTimeStamp(sample.buffer));
}

bool pixel_buffer_lock_read_only(PixelBuffer buffer) noexcept {
    return CVPixelBufferLockBaseAddress(pixels(buffer), kCVPixelBufferLock_ReadOnly) ==
           kCVReturnSuccess;
}

void pixel_buffer_unlock_read_only(PixelBuffer buffer) noexcept {
    CVPixelBufferUnlockBaseAddress(pixels(buffer), kCVPixelBufferLock_ReadOnly);
}

void pixel_buffer_retain(PixelBuffer buffer) noexcept { CVPixelBufferRetain(pixels(buffer)); }

void pixel_buffer_release(PixelBuffer buffer) noexcept { CVPixelBufferRelease(pixels(buffer)); }

size_t pixel_buffer_width(PixelBuffer buffer) noexcept {
    return CVPixelBufferGetWidth(pixels(buffer));
}

size_t pixel_buffer_height(PixelBuffer buffer) noexcept {
    return CVPixelBufferGetHeight(pixels(buffer));
}

uint32_t pixel_buffer_pixel_format(PixelBuffer buffer) noexcept {
    return CVPixelBufferGetPixelFormatType(pixels(buffer));
}

uint8_t* pixel_buffer_base_address(PixelBuffer buffer) noexcept {
    return static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(pixels(buffer)));
}

size_t pixel_buffer_bytes_per_row(PixelBuffer buffer) noexcept {
    return CVPixelBufferGetBytesPerRow(pixels(buffer));
}

uint8_t* pixel_buffer_base_address_of_plane(PixelBuffer buffer, size_t plane) noexcept {
    return static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(pixels(buffer), plane));
}

size_t pixel_buffer_bytes_per_row_of_plane(PixelBuffer buffer, size_t plane) noexcept {
    return CVPixelBufferGetBytesPerRowOfPlane(pixels(buffer), plane);
}

YCbCrMatrix pixel_buffer_ycbcr_matrix(PixelBuffer buffer) noexcept {
    const Attachment value(pixels(buffer), kCVImageBufferYCbCrMatrixKey);
    if (!value.get()) return YCbCrMatrix::Absent;
    const std::pair<CFStringRef, YCbCrMatrix> known[] = {
        {kCVImageBufferYCbCrMatrix_ITU_R_601_4, YCbCrMatrix::ITU_R_601_4},
        {kCVImageBufferYCbCrMatrix_ITU_R_709_2, YCbCrMatrix::ITU_R_709_2},
        {kCVImageBufferYCbCrMatrix_ITU_R_2020, YCbCrMatrix::ITU_R_2020},
        {kCVImageBufferYCbCrMatrix_SMPTE_240M_1995, YCbCrMatrix::SMPTE_240M_1995},
    };
    for (const auto& [name, meaning] : known)
        if (CFEqual(value.get(), name)) return meaning;
    return YCbCrMatrix::Other;
}

}  // namespace uvc::platform
