/*
 * Turns notifications into a descriptor that an event loop can poll: an eventfd on Linux, a
 * non-blocking pipe elsewhere. It is made by the first call to fd(); before that, notify and drain
 * return at once. notify makes it readable and drain empties it again. read_fd_ doubles as the
 * sign that both descriptors exist.
 */
#include "model/readiness_signal.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#if defined(__linux__)
#include <sys/eventfd.h>
#endif

namespace uvc {

namespace {

[[noreturn]] void throw_system_error(const char* what) {
    throw std::runtime_error(std::string(what) + " failed: " + std::strerror(errno));
}

#if !defined(__linux__)
void set_flags(int fd) {
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0)
        throw_system_error("fcntl");
}
#endif

}  // namespace

ReadinessSignal::~ReadinessSignal() {
    const int read_fd = read_fd_.load(std::memory_order_relaxed);
    if (read_fd < 0) return;
    ::close(read_fd);
    // An eventfd is both ends at once; closing the same number twice could hit a descriptor opened
    // elsewhere in between.
    if (write_fd_ != read_fd) ::close(write_fd_);
}

int ReadinessSignal::fd() {
    const int existing = read_fd_.load(std::memory_order_acquire);
    if (existing >= 0) return existing;
    std::lock_guard lock(mutex_);
    // Another thread may have made the descriptor while this one waited for the lock; making a
    // second would leak the first.
    if (read_fd_.load(std::memory_order_relaxed) >= 0) return read_fd_.load();
#if defined(__linux__)
    const int made = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (made < 0) throw_system_error("eventfd");
    write_fd_ = made;
    // Stored after write_fd_ with release order, so a notify that sees this descriptor also sees
    // the one to write to.
    read_fd_.store(made, std::memory_order_release);
#else
    int ends[2];
    if (pipe(ends) != 0) throw_system_error("pipe");
    try {
        set_flags(ends[0]);
        set_flags(ends[1]);
    } catch (...) {
        ::close(ends[0]);
        ::close(ends[1]);
        throw;
    }
    write_fd_ = ends[1];
    read_fd_.store(ends[0], std::memory_order_release);
#endif
    return read_fd_.load();
}

void ReadinessSignal::notify() noexcept {
    if (read_fd_.load(std::memory_order_acquire) < 0) return;  // nobody ever watched
    const uint64_t one = 1;
    // Full (EAGAIN) is readable already.
    while (::write(write_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void ReadinessSignal::drain() noexcept {
    const int read_fd = read_fd_.load(std::memory_order_acquire);
    if (read_fd < 0) return;
    pending_.exchange(false, std::memory_order_acq_rel);
    uint64_t buffer[64];
    for (;;) {
        const ssize_t got = ::read(read_fd, buffer, sizeof buffer);
        // A full 512-byte read may leave more in a pipe, so read again. An eventfd yields 8 bytes
        // and resets, which ends the loop, as does EAGAIN when nothing is left.
        if (got > 0 && static_cast<size_t>(got) == sizeof buffer) continue;
        if (got < 0 && errno == EINTR) continue;
        return;
    }
}

}  // namespace uvc
