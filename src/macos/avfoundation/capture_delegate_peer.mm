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

// The shared pointer taken here keeps the delegate, and the callback block it
// runs, alive until the handler returns, even if the device goes meanwhile.
// A C++ exception must not unwind through the notification center, which is
// not built for it; the callback has nobody else to report to.
- (void)handleDeviceConnected:(NSNotification*)notification {
    if (std::shared_ptr<uvc::CaptureDelegate> delegate = _delegate.lock()) {
        try {
            delegate->handle_device_connected();
        } catch (...) {
        }
    }
}

- (void)handleDeviceDisconnected:(NSNotification*)notification {
    if (std::shared_ptr<uvc::CaptureDelegate> delegate = _delegate.lock()) {
        try {
            delegate->handle_device_disconnected();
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

void notification_add_observer(DelegatePeer& peer, Notification name, Camera& object) {
    translating_exceptions([&] {
        [[NSNotificationCenter defaultCenter] addObserver:peer.delegate
                                                 selector:notification_handler(name)
                                                     name:notification_name(name)
                                                   object:object.device];
    });
}

void notification_remove_observer(DelegatePeer& peer, Notification name, Camera& object) {
    translating_exceptions([&] {
        [[NSNotificationCenter defaultCenter] removeObserver:peer.delegate
                                                        name:notification_name(name)
                                                      object:object.device];
    });
}

}  // namespace uvc::platform
