// UVCCaptureDelegate, the platform object of a CaptureDelegate, and its
// registration for connection notifications.
#include "macos/avfoundation/handles.h"
#include "macos/capture_delegate.h"

@implementation UVCCaptureDelegate {
    std::weak_ptr<uvc::CaptureDelegate> _delegate;
}

- (instancetype)initWithDelegate:(const std::weak_ptr<uvc::CaptureDelegate>&)delegate {
    self = [super init];
    if (self) _delegate = delegate;
    return self;
}

- (void)captureOutput:(AVCaptureOutput*)output
    didOutputSampleBuffer:(CMSampleBufferRef)sampleBuffer
           fromConnection:(AVCaptureConnection*)connection {
    if (std::shared_ptr<uvc::CaptureDelegate> delegate = _delegate.lock()) {
        uvc::platform::SampleBuffer sample{sampleBuffer};
        delegate->capture_output(sample);
    }
}

// Called once per frame the output dropped (late, out of buffers, or a
// discontinuity); the sample carries no image.
- (void)captureOutput:(AVCaptureOutput*)output
    didDropSampleBuffer:(CMSampleBufferRef)sampleBuffer
         fromConnection:(AVCaptureConnection*)connection {
    if (std::shared_ptr<uvc::CaptureDelegate> delegate = _delegate.lock())
        delegate->capture_dropped();
}

// The notification's camera, or null when its object is none.
static uvc::platform::CameraRef notified_camera(NSNotification* notification) {
    id object = notification.object;
    if (![object isKindOfClass:[AVCaptureDevice class]]) return nullptr;
    return std::make_shared<uvc::platform::Camera>(
        uvc::platform::Camera{static_cast<AVCaptureDevice*>(object)});
}

// The shared pointer taken here keeps the delegate, and the callback it runs,
// alive until the handler returns, even if the device goes meanwhile. A C++
// exception must not unwind through the notification center, which is not
// built for it; the callback has nobody else to report to.
- (void)handleDeviceConnected:(NSNotification*)notification {
    if (std::shared_ptr<uvc::CaptureDelegate> delegate = _delegate.lock()) {
        try {
            if (uvc::platform::CameraRef camera = notified_camera(notification))
                delegate->handle_device_connected(camera);
        } catch (...) {
        }
    }
}

- (void)handleDeviceDisconnected:(NSNotification*)notification {
    if (std::shared_ptr<uvc::CaptureDelegate> delegate = _delegate.lock()) {
        try {
            if (uvc::platform::CameraRef camera = notified_camera(notification))
                delegate->handle_device_disconnected(camera);
        } catch (...) {
        }
    }
}

@end

namespace uvc::platform {

using avfoundation::translating_exceptions;

namespace {

NSNotificationName notification_name(Notification name) {
    return name == Notification::WasConnected ? AVCaptureDeviceWasConnectedNotification
                                              : AVCaptureDeviceWasDisconnectedNotification;
}

SEL notification_handler(Notification name) {
    return name == Notification::WasConnected ? @selector(handleDeviceConnected:)
                                              : @selector(handleDeviceDisconnected:);
}

}  // namespace

DelegatePeerRef delegate_peer_create(const std::weak_ptr<CaptureDelegate>& delegate) {
    return translating_exceptions([&] {
        return std::make_shared<DelegatePeer>(
            DelegatePeer{[[UVCCaptureDelegate alloc] initWithDelegate:delegate]});
    });
}

void notification_add_observer(DelegatePeer& peer, Notification name, Camera* object) {
    translating_exceptions([&] {
        [[NSNotificationCenter defaultCenter] addObserver:peer.delegate
                                                 selector:notification_handler(name)
                                                     name:notification_name(name)
                                                   object:object ? object->device : nil];
    });
}

void notification_remove_observer(DelegatePeer& peer, Notification name, Camera* object) {
    translating_exceptions([&] {
        [[NSNotificationCenter defaultCenter] removeObserver:peer.delegate
                                                        name:notification_name(name)
                                                      object:object ? object->device : nil];
    });
}

}  // namespace uvc::platform
