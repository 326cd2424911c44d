/* Preloaded into a capturing process (LD_PRELOAD): once the file named by
 * VANISH_FLAG exists, every second open of /dev/video0 fails with ENOENT.
 * The first finds the camera, the next fails as in the moment after an
 * unplug, when the kernel still lists a node that is already gone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*open_function)(const char*, int, ...);

static int vanishes(const char* path) {
    static int opens;
    const char* flag = getenv("VANISH_FLAG");
    if (strcmp(path, "/dev/video0") != 0 || !flag || access(flag, F_OK) != 0) return 0;
    return ++opens % 2 == 0;
}

static int forward(const char* name, const char* path, int flags, va_list rest) {
    const open_function real = (open_function)dlsym(RTLD_NEXT, name);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(rest, mode_t) : 0;
    if (vanishes(path)) {
        errno = ENOENT;
        return -1;
    }
    return real(path, flags, mode);
}

int open(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int fd = forward("open", path, flags, rest);
    va_end(rest);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int fd = forward("open64", path, flags, rest);
    va_end(rest);
    return fd;
}
