// Camera permission: the authorization status and the request that asks the
// user (Apple's "Requesting authorization for media capture on macOS").
#include <memory>
#include <utility>

#include "macos/avfoundation/handles.h"

namespace uvc::platform {

using avfoundation::translating_exceptions;

CameraAccess camera_access() {
    const AVAuthorizationStatus status = translating_exceptions(
        [] { return [AVCaptureDevice authorizationStatusForMediaType:AVMediaTypeVideo]; });
    switch (status) {
        case AVAuthorizationStatusAuthorized: return CameraAccess::Authorized;
        case AVAuthorizationStatusDenied: return CameraAccess::Denied;
        case AVAuthorizationStatusRestricted: return CameraAccess::Restricted;
        default: return CameraAccess::NotDetermined;
    }
}

void request_camera_access(std::function<void(bool granted)> completion) {
    // The block owns its copy of the completion; the system calls it on a
    // queue of its own.
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(completion));
    translating_exceptions([&] {
        [AVCaptureDevice requestAccessForMediaType:AVMediaTypeVideo
                                 completionHandler:^(BOOL granted) {
                                   (*shared)(granted == YES);
                                 }];
    });
}

}  // namespace uvc::platform
