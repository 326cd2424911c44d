// Bare V4L2 capture loops on vivid, without the library: what each way of
// waiting for a buffer costs the kernel and the process, so that the
// waiter's choices can be read against them (bench/README.md). Each loop
// takes every frame and queues it again at once; after 3 s of warm-up it
// prints the process's CPU per frame over the window.
//
//   uvc_bench_guest_dqbuf_loops LOOP WIDTH HEIGHT FPS SECONDS
//
// LOOP: block (a blocking VIDIOC_DQBUF, as v4l2-ctl), epoll (epoll_wait with
// a 500 ms timeout, then a non-blocking DQBUF, as the library's waiter),
// epoll-unbounded (the same without a timeout), epoll+poll-pri (and a poll()
// for POLLPRI that does not wait, before each DQBUF), epoll+dqevent (and a
// VIDIOC_DQEVENT instead).
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s LOOP WIDTH HEIGHT FPS SECONDS\n", argv[0]);
        return 2;
    }
    const std::string loop = argv[1];
    const double fps = std::atof(argv[4]);
    const double window = std::atof(argv[5]);
    const bool blocking = loop == "block";
    const int fd = open("/dev/video0", O_RDWR | O_CLOEXEC | (blocking ? 0 : O_NONBLOCK));
    if (fd < 0) {
        std::perror("/dev/video0");
        return 1;
    }
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = static_cast<uint32_t>(std::atoi(argv[2]));
    format.fmt.pix.height = static_cast<uint32_t>(std::atoi(argv[3]));
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe = {1000, static_cast<uint32_t>(fps * 1000 + 0.5)};
    v4l2_requestbuffers request{};
    request.count = 4;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (ioctl(fd, VIDIOC_S_FMT, &format) != 0 || ioctl(fd, VIDIOC_S_PARM, &parm) != 0 ||
        ioctl(fd, VIDIOC_REQBUFS, &request) != 0) {
        std::perror("setting up the stream");
        return 1;
    }
    for (uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.index = i;
        buffer.type = request.type;
        buffer.memory = request.memory;
        if (ioctl(fd, VIDIOC_QUERYBUF, &buffer) != 0 ||
            mmap(nullptr, buffer.length, PROT_READ, MAP_SHARED, fd, buffer.m.offset) == MAP_FAILED ||
            ioctl(fd, VIDIOC_QBUF, &buffer) != 0) {
            std::perror("buffers");
            return 1;
        }
    }
    // As the library asks for them, so that DQEVENT and POLLPRI have
    // something to look at.
    v4l2_event_subscription subscription{};
    subscription.type = V4L2_EVENT_SOURCE_CHANGE;
    ioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &subscription);
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event watch{};
    watch.events = EPOLLIN | EPOLLEXCLUSIVE;
    if (ioctl(fd, VIDIOC_STREAMON, &type) != 0 || epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &watch) != 0) {
        std::perror("streaming");
        return 1;
    }
    const bool epoll_first = loop.rfind("epoll", 0) == 0;
    const int timeout_ms = loop == "epoll-unbounded" ? -1 : 500;
    const double started = seconds(CLOCK_MONOTONIC);
    double window_start = 0, cpu_start = 0;
    long frames = 0;
    for (;;) {
        const double now = seconds(CLOCK_MONOTONIC);
        if (window_start == 0 && now - started >= 3) {
            window_start = now;
            cpu_start = seconds(CLOCK_PROCESS_CPUTIME_ID);
            frames = 0;
        }
        if (window_start != 0 && now - window_start >= window) break;
        epoll_event ready{};
        if (epoll_first && epoll_wait(epoll, &ready, 1, timeout_ms) != 1) continue;
        if (loop == "epoll+poll-pri") {
            pollfd camera{fd, POLLPRI, 0};
            poll(&camera, 1, 0);
        } else if (loop == "epoll+dqevent") {
            v4l2_event event{};
            ioctl(fd, VIDIOC_DQEVENT, &event);
        }
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (ioctl(fd, VIDIOC_DQBUF, &buffer) != 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            std::perror("VIDIOC_DQBUF");
            return 1;
        }
        ++frames;
        ioctl(fd, VIDIOC_QBUF, &buffer);
    }
    const double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
    std::printf("%s %ux%u@%g: %ld frames, %.2f us per frame\n", loop.c_str(), format.fmt.pix.width,
                format.fmt.pix.height, fps, frames, frames ? cpu / frames * 1e6 : 0.0);
    ioctl(fd, VIDIOC_STREAMOFF, &type);
    return 0;
}
