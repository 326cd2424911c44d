// The platform objects behind the opaque handles of macos/platform.h, and the
// translation of Objective-C exceptions into PlatformException.
//
// Included only by the Objective-C++ sources of this directory, which are
// compiled with ARC: every Objective-C pointer below is a strong reference,
// released when its handle is destroyed.
#pragma once

#import <AVFoundation/AVFoundation.h>
#import <CoreMedia/CoreMedia.h>
#import <Foundation/Foundation.h>
#import <dispatch/dispatch.h>

#include <memory>
#include <string>
#include <utility>

#include "macos/platform.h"

namespace uvc {
class CaptureDelegate;
}

// Forwards sample buffers and connection notifications to a CaptureDelegate
// for as long as that delegate lives; it never keeps the delegate alive.
@interface UVCCaptureDelegate : NSObject <AVCaptureVideoDataOutputSampleBufferDelegate>
- (instancetype)initWithDelegate:(const std::weak_ptr<uvc::CaptureDelegate>&)delegate;
- (void)handleDeviceConnected:(NSNotification*)notification;
- (void)handleDeviceDisconnected:(NSNotification*)notification;
@end

namespace uvc::platform {

struct Camera {
    AVCaptureDevice* device;
};
struct CameraFormat {
    AVCaptureDeviceFormat* format;
};
struct FrameRateRange {
    AVFrameRateRange* range;
};
struct Session {
    AVCaptureSession* session;
};
struct DeviceInput {
    AVCaptureDeviceInput* input;
};
struct VideoOutput {
    AVCaptureVideoDataOutput* output;
};
struct Queue {
    dispatch_queue_t queue;
};
struct DelegatePeer {
    UVCCaptureDelegate* delegate;
};
// Borrowed for one delivery: the platform keeps the buffer alive for the
// duration of the delegate call, so it is neither retained nor released here.
struct SampleBuffer {
    CMSampleBufferRef buffer;
};

namespace avfoundation {

// UTF-8 copy of a string; empty for nil.
inline std::string utf8(NSString* text) {
    const char* bytes = text.UTF8String;
    return bytes ? std::string(bytes) : std::string();
}

inline CMTime to_cm_time(const Time& time) {
    return CMTime{time.value, time.timescale, time.flags, time.epoch};
}

inline Time from_cm_time(const CMTime& time) {
    return Time{time.value, time.timescale, time.flags, time.epoch};
}

// Runs body and returns its result. An Objective-C exception raised inside
// leaves as PlatformException, so none unwinds through C++ frames.
template <typename Body>
decltype(auto) translating_exceptions(Body&& body) {
    std::string name;
    std::string reason;
    @try {
        return body();
    } @catch (NSException* exception) {
        name = utf8(exception.name);
        reason = utf8(exception.reason);
    } @catch (id) {
        // Something other than an NSException: it has no name or reason.
    }
    throw PlatformException(std::move(name), std::move(reason));
}

}  // namespace avfoundation
}  // namespace uvc::platform
