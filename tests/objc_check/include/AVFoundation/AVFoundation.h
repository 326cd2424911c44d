// Stand-in: the AVFoundation capture classes the adapter uses.
#pragma once

#import <CoreMedia/CoreMedia.h>
#import <Foundation/Foundation.h>
#import <dispatch/dispatch.h>
#import <standin/availability.h>

typedef NSString* AVMediaType;
typedef NSString* AVCaptureDeviceType STANDIN_MACOS(10.15);

enum AVCaptureDevicePosition : NSInteger {
    AVCaptureDevicePositionUnspecified = 0,
    AVCaptureDevicePositionBack = 1,
    AVCaptureDevicePositionFront = 2,
} STANDIN_MACOS(10.7);

enum AVAuthorizationStatus : NSInteger {
    AVAuthorizationStatusNotDetermined = 0,
    AVAuthorizationStatusRestricted = 1,
    AVAuthorizationStatusDenied = 2,
    AVAuthorizationStatusAuthorized = 3,
} STANDIN_MACOS(10.14);

enum AVCaptureExposureMode : NSInteger {
    AVCaptureExposureModeLocked = 0,
    AVCaptureExposureModeAutoExpose = 1,
    AVCaptureExposureModeContinuousAutoExposure = 2,
    AVCaptureExposureModeCustom STANDIN_MACOS(10.15) = 3,
} STANDIN_MACOS(10.7);

enum AVCaptureFocusMode : NSInteger {
    AVCaptureFocusModeLocked = 0,
    AVCaptureFocusModeAutoFocus = 1,
    AVCaptureFocusModeContinuousAutoFocus = 2,
} STANDIN_MACOS(10.7);

enum AVCaptureWhiteBalanceMode : NSInteger {
    AVCaptureWhiteBalanceModeLocked = 0,
    AVCaptureWhiteBalanceModeAutoWhiteBalance = 1,
    AVCaptureWhiteBalanceModeContinuousAutoWhiteBalance = 2,
} STANDIN_MACOS(10.7);

extern "C" {
extern const AVMediaType AVMediaTypeVideo STANDIN_MACOS(10.7);
extern const AVCaptureDeviceType AVCaptureDeviceTypeBuiltInWideAngleCamera STANDIN_MACOS(10.15);
extern const AVCaptureDeviceType AVCaptureDeviceTypeExternal STANDIN_MACOS(14.0);
extern const AVCaptureDeviceType AVCaptureDeviceTypeExternalUnknown
    STANDIN_MACOS_DEPRECATED(10.15, 14.0);
extern const NSNotificationName AVCaptureDeviceWasConnectedNotification STANDIN_MACOS(10.7);
extern const NSNotificationName AVCaptureDeviceWasDisconnectedNotification STANDIN_MACOS(10.7);
extern const NSNotificationName AVCaptureSessionRuntimeErrorNotification STANDIN_MACOS(10.7);
extern const NSNotificationName AVCaptureSessionDidStartRunningNotification STANDIN_MACOS(10.7);
extern const NSNotificationName AVCaptureSessionWasInterruptedNotification STANDIN_MACOS(10.14);
extern const NSNotificationName AVCaptureSessionInterruptionEndedNotification
    STANDIN_MACOS(10.14);
extern NSString* const AVCaptureSessionErrorKey STANDIN_MACOS(10.7);
}

STANDIN_MACOS(10.7)
@interface AVFrameRateRange : NSObject
@property(readonly) Float64 minFrameRate;
@property(readonly) Float64 maxFrameRate;
@property(readonly) CMTime minFrameDuration;
@end

STANDIN_MACOS(10.7)
@interface AVCaptureDeviceFormat : NSObject
@property(nonatomic, readonly) CMFormatDescriptionRef formatDescription;
@property(nonatomic, readonly) NSArray<AVFrameRateRange*>* videoSupportedFrameRateRanges;
@end

STANDIN_MACOS(10.7)
@interface AVCaptureDevice : NSObject
+ (AVAuthorizationStatus)authorizationStatusForMediaType:(AVMediaType)mediaType
    STANDIN_MACOS(10.14);
+ (void)requestAccessForMediaType:(AVMediaType)mediaType
                completionHandler:(void (^)(BOOL granted))handler STANDIN_MACOS(10.14);
@property(nonatomic, readonly) NSString* localizedName;
@property(nonatomic, readonly) NSString* uniqueID;
@property(nonatomic, readonly) NSArray<AVCaptureDeviceFormat*>* formats;
@property(nonatomic, retain) AVCaptureDeviceFormat* activeFormat;
@property(nonatomic) CMTime activeVideoMinFrameDuration;
@property(nonatomic) CMTime activeVideoMaxFrameDuration STANDIN_MACOS(10.9);
@property(nonatomic) AVCaptureExposureMode exposureMode;
@property(nonatomic) AVCaptureFocusMode focusMode;
@property(nonatomic) AVCaptureWhiteBalanceMode whiteBalanceMode;
- (BOOL)isExposureModeSupported:(AVCaptureExposureMode)exposureMode;
- (BOOL)isFocusModeSupported:(AVCaptureFocusMode)focusMode;
- (BOOL)isWhiteBalanceModeSupported:(AVCaptureWhiteBalanceMode)whiteBalanceMode;
- (BOOL)lockForConfiguration:(NSError**)outError;
- (void)unlockForConfiguration;
@end

STANDIN_MACOS(10.15)
@interface AVCaptureDeviceDiscoverySession : NSObject
+ (instancetype)discoverySessionWithDeviceTypes:(NSArray<AVCaptureDeviceType>*)deviceTypes
                                      mediaType:(AVMediaType)mediaType
                                       position:(AVCaptureDevicePosition)position;
@property(nonatomic, readonly) NSArray<AVCaptureDevice*>* devices;
@end

STANDIN_MACOS(10.7)
@interface AVCaptureInput : NSObject
@end

STANDIN_MACOS(10.7)
@interface AVCaptureDeviceInput : AVCaptureInput
+ (instancetype)deviceInputWithDevice:(AVCaptureDevice*)device error:(NSError**)outError;
@end

STANDIN_MACOS(10.7)
@interface AVCaptureOutput : NSObject
@end

STANDIN_MACOS(10.7)
@interface AVCaptureConnection : NSObject
@end

STANDIN_MACOS(10.7)
@protocol AVCaptureVideoDataOutputSampleBufferDelegate <NSObject>
@optional
- (void)captureOutput:(AVCaptureOutput*)output
    didOutputSampleBuffer:(CMSampleBufferRef)sampleBuffer
           fromConnection:(AVCaptureConnection*)connection;
- (void)captureOutput:(AVCaptureOutput*)output
    didDropSampleBuffer:(CMSampleBufferRef)sampleBuffer
         fromConnection:(AVCaptureConnection*)connection;
@end

STANDIN_MACOS(10.7)
@interface AVCaptureVideoDataOutput : AVCaptureOutput
@property(nonatomic) BOOL alwaysDiscardsLateVideoFrames;
@property(nonatomic, copy) NSDictionary<NSString*, id>* videoSettings;
- (void)setSampleBufferDelegate:(id<AVCaptureVideoDataOutputSampleBufferDelegate>)delegate
                          queue:(dispatch_queue_t)queue;
@end

STANDIN_MACOS(10.7)
@interface AVCaptureSession : NSObject
- (void)beginConfiguration;
- (void)commitConfiguration;
- (BOOL)canAddInput:(AVCaptureInput*)input;
- (void)addInput:(AVCaptureInput*)input;
- (BOOL)canAddOutput:(AVCaptureOutput*)output;
- (void)addOutput:(AVCaptureOutput*)output;
- (void)startRunning;
- (void)stopRunning;
@property(nonatomic, readonly, getter=isRunning) BOOL running;
@end
