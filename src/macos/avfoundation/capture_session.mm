// Capture sessions, device inputs, video data outputs and delivery queues.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "macos/avfoundation/handles.h"

namespace uvc::platform {

using avfoundation::translating_exceptions;
using avfoundation::utf8;

namespace {

// Key under which each delivery queue carries its own address, so that a
// caller can tell whether it is running on that queue.
char queue_identity_key;

}  // namespace

SessionRef session_create() {
    return translating_exceptions(
        [] { return std::make_shared<Session>(Session{[[AVCaptureSession alloc] init]}); });
}

void session_begin_configuration(Session& session) {
    translating_exceptions([&] { [session.session beginConfiguration]; });
}

void session_commit_configuration(Session& session) {
    translating_exceptions([&] { [session.session commitConfiguration]; });
}

bool session_can_add_input(Session& session, DeviceInput& input) {
    return translating_exceptions(
        [&] { return static_cast<bool>([session.session canAddInput:input.input]); });
}

void session_add_input(Session& session, DeviceInput& input) {
    translating_exceptions([&] { [session.session addInput:input.input]; });
}

bool session_can_add_output(Session& session, VideoOutput& output) {
    return translating_exceptions(
        [&] { return static_cast<bool>([session.session canAddOutput:output.output]); });
}

void session_add_output(Session& session, VideoOutput& output) {
    translating_exceptions([&] { [session.session addOutput:output.output]; });
}

void session_start_running(Session& session) {
    translating_exceptions([&] { [session.session startRunning]; });
}

void session_stop_running(Session& session) {
    translating_exceptions([&] { [session.session stopRunning]; });
}

bool session_is_running(Session& session) {
    return translating_exceptions([&] { return session.session.running == YES; });
}

// The observers of one session's notifications, removed when it goes.
struct SessionObservation {
    NSMutableArray* observers = [NSMutableArray array];
    ~SessionObservation() {
        @try {
            for (id observer in observers)
                [[NSNotificationCenter defaultCenter] removeObserver:observer];
        } @catch (id) {
            // Nobody to report to: removal happens on the way out.
        }
    }
};

SessionObservationRef session_observe(Session& session, SessionEventHandler handler) {
    return translating_exceptions([&] {
        auto observation = std::make_shared<SessionObservation>();
        auto shared = std::make_shared<SessionEventHandler>(std::move(handler));
        const std::pair<NSNotificationName, SessionEvent> events[] = {
            {AVCaptureSessionRuntimeErrorNotification, SessionEvent::RuntimeError},
            {AVCaptureSessionWasInterruptedNotification, SessionEvent::WasInterrupted},
            {AVCaptureSessionInterruptionEndedNotification, SessionEvent::InterruptionEnded},
            {AVCaptureSessionDidStartRunningNotification, SessionEvent::DidStartRunning},
        };
        for (const auto& [name, event] : events) {
            const SessionEvent posted = event;
            // queue nil: the block runs on the posting thread.
            id observer = [[NSNotificationCenter defaultCenter]
                addObserverForName:name
                            object:session.session
                             queue:nil
                        usingBlock:^(NSNotification* notification) {
                          std::optional<std::string> error;
                          if (posted == SessionEvent::RuntimeError) {
                              NSError* cause = notification.userInfo[AVCaptureSessionErrorKey];
                              if (cause) error = utf8(cause.localizedDescription);
                          }
                          // A C++ exception must not unwind through the
                          // notification center.
                          try {
                              (*shared)(posted, error);
                          } catch (...) {
                          }
                        }];
            [observation->observers addObject:observer];
        }
        return observation;
    });
}

DeviceInputResult device_input_create(Camera& camera) {
    return translating_exceptions([&] {
        NSError* error = nil;
        DeviceInputResult result;
        AVCaptureDeviceInput* input = [AVCaptureDeviceInput deviceInputWithDevice:camera.device
                                                                            error:&error];
        // nil without an error is possible too; the input is then left empty.
        if (error) {
            result.error = utf8(error.localizedDescription);
        } else if (input) {
            result.input = std::make_shared<DeviceInput>(DeviceInput{input});
        }
        return result;
    });
}

VideoOutputRef video_output_create() {
    return translating_exceptions([] {
        return std::make_shared<VideoOutput>(VideoOutput{[[AVCaptureVideoDataOutput alloc] init]});
    });
}

void video_output_set_always_discards_late_video_frames(VideoOutput& output, bool discard) {
    translating_exceptions([&] { [output.output setAlwaysDiscardsLateVideoFrames:discard]; });
}

void video_output_set_video_settings(VideoOutput& output, uint32_t pixel_format,
                                     uint32_t width, uint32_t height) {
    translating_exceptions([&] {
        [output.output setVideoSettings:@{
            (__bridge NSString*)kCVPixelBufferPixelFormatTypeKey : @(pixel_format),
            (__bridge NSString*)kCVPixelBufferWidthKey : @(width),
            (__bridge NSString*)kCVPixelBufferHeightKey : @(height),
        }];
    });
}

void video_output_set_sample_buffer_delegate(VideoOutput& output, DelegatePeer* peer,
                                             Queue* queue) {
    translating_exceptions([&] {
        if (peer) {
            [output.output setSampleBufferDelegate:peer->delegate queue:queue ? queue->queue : nil];
        } else {
            [output.output setSampleBufferDelegate:nil queue:nil];
        }
    });
}

QueueRef queue_create(const char* label) {
    dispatch_queue_t queue = dispatch_queue_create(label, nullptr);
    dispatch_queue_set_specific(queue, &queue_identity_key, (__bridge void*)queue, nullptr);
    return std::make_shared<Queue>(Queue{queue});
}

void queue_drain(Queue& queue) {
    if (dispatch_get_specific(&queue_identity_key) == (__bridge void*)queue.queue) return;
    dispatch_sync(queue.queue, ^{});
}

}  // namespace uvc::platform
