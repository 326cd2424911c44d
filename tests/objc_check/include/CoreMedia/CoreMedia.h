// Stand-in: CoreMedia times, format descriptions and sample buffers.
#pragma once

#import <CoreFoundation/CoreFoundation.h>
#import <CoreVideo/CoreVideo.h>
#import <standin/availability.h>

typedef int64_t CMTimeValue;
typedef int32_t CMTimeScale;
typedef uint32_t CMTimeFlags;
typedef int64_t CMTimeEpoch;

typedef struct {
    CMTimeValue value;
    CMTimeScale timescale;
    CMTimeFlags flags;
    CMTimeEpoch epoch;
} CMTime;

typedef struct {
    int32_t width;
    int32_t height;
} CMVideoDimensions;

typedef const struct opaqueCMFormatDescription* CMFormatDescriptionRef;
typedef CMFormatDescriptionRef CMVideoFormatDescriptionRef;
typedef struct opaqueCMSampleBuffer* CMSampleBufferRef;

extern "C" {
Float64 CMTimeGetSeconds(CMTime time) STANDIN_MACOS(10.7);
CMVideoDimensions CMVideoFormatDescriptionGetDimensions(CMVideoFormatDescriptionRef description)
    STANDIN_MACOS(10.7);
FourCharCode CMFormatDescriptionGetMediaSubType(CMFormatDescriptionRef description)
    STANDIN_MACOS(10.7);
CVImageBufferRef CMSampleBufferGetImageBuffer(CMSampleBufferRef sample) STANDIN_MACOS(10.7);
CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef sample) STANDIN_MACOS(10.7);
}
