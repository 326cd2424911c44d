// Discovery, cameras, camera formats and their frame-rate ranges.
#include "macos/avfoundation/handles.h"

namespace uvc::platform {

using avfoundation::translating_exceptions;
using avfoundation::utf8;

namespace {

// External cameras have their own device type from macOS 14 on; before that
// USB cameras are listed under the older, now deprecated type.
AVCaptureDeviceType external_device_type() {
    if (@available(macOS 14.0, *)) return AVCaptureDeviceTypeExternal;
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
    return AVCaptureDeviceTypeExternalUnknown;
#pragma clang diagnostic pop
}

AVCaptureDeviceType platform_device_type(DeviceType type) {
    switch (type) {
        case DeviceType::BuiltInWideAngleCamera:
            return AVCaptureDeviceTypeBuiltInWideAngleCamera;
        case DeviceType::External:
            return external_device_type();
    }
    return AVCaptureDeviceTypeBuiltInWideAngleCamera;
}

}  // namespace

std::vector<CameraRef> discover_cameras(const std::vector<DeviceType>& device_types) {
    return translating_exceptions([&] {
        NSMutableArray<AVCaptureDeviceType>* types = [NSMutableArray array];
        for (DeviceType type : device_types) [types addObject:platform_device_type(type)];
        AVCaptureDeviceDiscoverySession* discovery = [AVCaptureDeviceDiscoverySession
            discoverySessionWithDeviceTypes:types
                                  mediaType:AVMediaTypeVideo
                                   position:AVCaptureDevicePositionUnspecified];
        std::vector<CameraRef> cameras;
        for (AVCaptureDevice* device in discovery.devices)
            cameras.push_back(std::make_shared<Camera>(Camera{device}));
        return cameras;
    });
}

std::string camera_localized_name(const Camera& camera) {
    return translating_exceptions([&] { return utf8(camera.device.localizedName); });
}

std::string camera_unique_id(const Camera& camera) {
    return translating_exceptions([&] { return utf8(camera.device.uniqueID); });
}

bool camera_same(const Camera& a, const Camera& b) { return a.device == b.device; }

std::vector<CameraFormatRef> camera_formats(const Camera& camera) {
    return translating_exceptions([&] {
        std::vector<CameraFormatRef> formats;
        for (AVCaptureDeviceFormat* format in camera.device.formats)
            formats.push_back(std::make_shared<CameraFormat>(CameraFormat{format}));
        return formats;
    });
}

LockResult camera_lock_for_configuration(Camera& camera) {
    return translating_exceptions([&] {
        NSError* error = nil;
        LockResult result;
        result.locked = [camera.device lockForConfiguration:&error];
        if (error) result.error = utf8(error.localizedDescription);
        return result;
    });
}

void camera_unlock_for_configuration(Camera& camera) {
    translating_exceptions([&] { [camera.device unlockForConfiguration]; });
}

void camera_set_active_format(Camera& camera, const CameraFormat& format) {
    translating_exceptions([&] { [camera.device setActiveFormat:format.format]; });
}

void camera_set_active_video_min_frame_duration(Camera& camera, const Time& duration) {
    translating_exceptions([&] {
        [camera.device setActiveVideoMinFrameDuration:avfoundation::to_cm_time(duration)];
    });
}

void camera_set_active_video_max_frame_duration(Camera& camera, const Time& duration) {
    translating_exceptions([&] {
        [camera.device setActiveVideoMaxFrameDuration:avfoundation::to_cm_time(duration)];
    });
}

Dimensions format_dimensions(const CameraFormat& format) {
    return translating_exceptions([&] {
        const CMVideoDimensions size =
            CMVideoFormatDescriptionGetDimensions(format.format.formatDescription);
        return Dimensions{size.width, size.height};
    });
}

uint32_t format_media_subtype(const CameraFormat& format) {
    return translating_exceptions([&] {
        return uint32_t{CMFormatDescriptionGetMediaSubType(format.format.formatDescription)};
    });
}

std::vector<FrameRateRangeRef> format_frame_rate_ranges(const CameraFormat& format) {
    return translating_exceptions([&] {
        std::vector<FrameRateRangeRef> ranges;
        for (AVFrameRateRange* range in format.format.videoSupportedFrameRateRanges)
            ranges.push_back(std::make_shared<FrameRateRange>(FrameRateRange{range}));
        return ranges;
    });
}

double range_min_frame_rate(const FrameRateRange& range) {
    return translating_exceptions([&] { return double{range.range.minFrameRate}; });
}

double range_max_frame_rate(const FrameRateRange& range) {
    return translating_exceptions([&] { return double{range.range.maxFrameRate}; });
}

Time range_min_frame_duration(const FrameRateRange& range) {
    return translating_exceptions(
        [&] { return avfoundation::from_cm_time(range.range.minFrameDuration); });
}

}  // namespace uvc::platform
