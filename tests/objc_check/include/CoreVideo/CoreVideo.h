// Stand-in: CoreVideo pixel buffers.
#pragma once

#import <CoreFoundation/CoreFoundation.h>
#import <standin/availability.h>

typedef struct __CVBuffer* CVBufferRef;
typedef CVBufferRef CVImageBufferRef;
typedef CVImageBufferRef CVPixelBufferRef;
typedef int32_t CVReturn;
typedef uint64_t CVOptionFlags;
typedef CVOptionFlags CVPixelBufferLockFlags;

enum : CVPixelBufferLockFlags { kCVPixelBufferLock_ReadOnly = 0x00000001 };
enum : CVReturn { kCVReturnSuccess = 0 };
typedef uint32_t CVAttachmentMode;

extern "C" {
extern const CFStringRef kCVPixelBufferPixelFormatTypeKey STANDIN_MACOS(10.4);
extern const CFStringRef kCVPixelBufferWidthKey STANDIN_MACOS(10.4);
extern const CFStringRef kCVPixelBufferHeightKey STANDIN_MACOS(10.4);
extern const CFStringRef kCVImageBufferYCbCrMatrixKey STANDIN_MACOS(10.4);
extern const CFStringRef kCVImageBufferYCbCrMatrix_ITU_R_601_4 STANDIN_MACOS(10.4);
extern const CFStringRef kCVImageBufferYCbCrMatrix_ITU_R_709_2 STANDIN_MACOS(10.4);
extern const CFStringRef kCVImageBufferYCbCrMatrix_ITU_R_2020 STANDIN_MACOS(10.11);
extern const CFStringRef kCVImageBufferYCbCrMatrix_SMPTE_240M_1995 STANDIN_MACOS(10.4);

// Returns a retained attachment.
CFTypeRef CVBufferCopyAttachment(CVBufferRef buffer, CFStringRef key, CVAttachmentMode* mode)
    STANDIN_MACOS(12.0);
// Returns the attachment unretained: the caller must not release it.
CFTypeRef CVBufferGetAttachment(CVBufferRef buffer, CFStringRef key, CVAttachmentMode* mode)
    STANDIN_MACOS_DEPRECATED(10.4, 12.0);

CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef buffer, CVPixelBufferLockFlags flags)
    STANDIN_MACOS(10.4);
CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef buffer, CVPixelBufferLockFlags flags)
    STANDIN_MACOS(10.4);
CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef buffer) STANDIN_MACOS(10.4);
void CVPixelBufferRelease(CVPixelBufferRef buffer) STANDIN_MACOS(10.4);
size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer) STANDIN_MACOS(10.4);
size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer) STANDIN_MACOS(10.4);
OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef buffer) STANDIN_MACOS(10.4);
void* CVPixelBufferGetBaseAddress(CVPixelBufferRef buffer) STANDIN_MACOS(10.4);
size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef buffer) STANDIN_MACOS(10.4);
void* CVPixelBufferGetBaseAddressOfPlane(CVPixelBufferRef buffer, size_t plane)
    STANDIN_MACOS(10.4);
size_t CVPixelBufferGetBytesPerRowOfPlane(CVPixelBufferRef buffer, size_t plane)
    STANDIN_MACOS(10.4);
}
