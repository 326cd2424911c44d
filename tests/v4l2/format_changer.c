/* Preloaded into a capturing process (LD_PRELOAD): just before each of the
 * first FORMAT_CHANGES requests for buffers (or, with FORMAT_CHANGE_BEFORE=
 * VIDIOC_S_PARM, for a frame interval), another open handle sets vivid's
 * format to 1280x720 YUYV, as a second program may do while a start sets up
 * the camera. Every call goes on to the C library's ioctl. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

typedef int (*ioctl_function)(int, unsigned long, ...);

static void change_format(ioctl_function real_ioctl) {
    int other = open("/dev/video0", O_RDWR);
    if (other < 0) return;
    struct v4l2_format format = {.type = V4L2_BUF_TYPE_VIDEO_CAPTURE};
    format.fmt.pix.width = 1280;
    format.fmt.pix.height = 720;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    real_ioctl(other, VIDIOC_S_FMT, &format);
    close(other);
}

int ioctl(int fd, unsigned long request, ...) {
    static ioctl_function real_ioctl;
    static int changes_left = -1;
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (!real_ioctl) real_ioctl = (ioctl_function)dlsym(RTLD_NEXT, "ioctl");
    static unsigned long before = VIDIOC_REQBUFS;
    if (changes_left < 0) {
        const char* count = getenv("FORMAT_CHANGES");
        const char* request_name = getenv("FORMAT_CHANGE_BEFORE");
        changes_left = count ? atoi(count) : 0;
        if (request_name && strcmp(request_name, "VIDIOC_S_PARM") == 0) before = VIDIOC_S_PARM;
    }
    const int freeing = request == VIDIOC_REQBUFS &&
                        ((struct v4l2_requestbuffers*)argument)->count == 0;
    if (request == before && !freeing && changes_left > 0) {
        --changes_left;
        change_format(real_ioctl);
    }
    return real_ioctl(fd, request, argument);
}
