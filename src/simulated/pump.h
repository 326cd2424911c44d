// The frame source of a running capture session: renders the picture into
// new pixel buffers at the camera's frame duration and submits each one to
// the output's delegate on its queue, dropping frames while it is busy.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "simulated/objects.h"

namespace uvc::sim {

class Pump {
public:
    Pump(platform::CameraRef camera, platform::VideoOutputRef output);
    ~Pump();  // returns once no further sample buffer will be submitted
    Pump(const Pump&) = delete;
    Pump& operator=(const Pump&) = delete;

private:
    void run();

    platform::CameraRef camera_;
    platform::VideoOutputRef output_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// Submits one sample buffer to the output's delegate on its queue. The sample
// holds its own retain on the pixel buffer until the delegate returns. It
// goes to the delegate attached when it is delivered, if there is one then.
bool submit_sample(platform::VideoOutput& output, const platform::CameraRef& camera,
                   sim::PixelBuffer* image, platform::Time presentation_time, bool only_if_idle);
// Submits a dropped frame's report (captureOutput:didDropSampleBuffer:) the
// same way; false when no delegate is attached.
bool submit_drop(platform::VideoOutput& output);

}  // namespace uvc::sim
