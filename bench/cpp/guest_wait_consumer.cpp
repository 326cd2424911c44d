// A consumer of vivid written in C++: it waits for every frame with
// Device::wait_frame, touches one byte and lets it go, as the Python `wait`
// path of bench/python/guest_wait_cost.py does, but without the interpreter.
// That script runs it in the test guest and reads its CPU clock; what it
// prints on SIGUSR1 is the monotonic time (seconds) each frame arrived.
//
//   uvc_bench_guest_wait WIDTH HEIGHT FPS
#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/device.h"
#include "v4l2/entry_points.h"

namespace {

volatile sig_atomic_t stop_requested = 0;

double monotonic_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT FPS\n", argv[0]);
        return 2;
    }
    struct sigaction action{};
    action.sa_handler = [](int) { stop_requested = 1; };
    sigaction(SIGUSR1, &action, nullptr);

    std::shared_ptr<uvc::Device> device;
    // The first vivid node, as the Python consumers take (the guest has a
    // multi-planar one after it).
    for (const uvc::DeviceInfo& info : uvc::v4l2::list_devices()) {
        if (info.unique_id.rfind("platform:vivid", 0) != 0) continue;
        device = uvc::v4l2::open_device(info.index);
        break;
    }
    if (!device) {
        std::fprintf(stderr, "no vivid camera\n");
        return 1;
    }
    device->start(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]), uvc::Format::YUY2,
                  std::nullopt);
    std::vector<double> times;
    times.reserve(1 << 16);
    volatile uint8_t touched = 0;
    while (!stop_requested) {
        std::shared_ptr<uvc::Frame> frame = device->wait_frame(std::chrono::milliseconds(500), {});
        if (!frame) continue;
        times.push_back(monotonic_seconds());
        touched = frame->to_yuy2().data[0];
    }
    (void)touched;
    device->stop();
    std::string out = "{\"times\": [";
    for (size_t i = 0; i < times.size(); ++i)
        out += (i ? ", " : "") + std::to_string(times[i]);
    std::printf("%s]}\n", out.c_str());
    return 0;
}
