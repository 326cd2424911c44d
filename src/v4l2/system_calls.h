// The system calls the V4L2 backend makes, each retried when a signal
// interrupts it, and RAII owners for what they hand out.
#pragma once

#include <poll.h>

#include <cstddef>
#include <string>
#include <utility>

namespace uvc::v4l2 {

// An owned file descriptor, closed when the owner goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    void reset() noexcept;

private:
    int fd_ = -1;
};

// A shared memory mapping of a device buffer, unmapped when the owner goes.
class Mapping {
public:
    Mapping() = default;
    Mapping(void* address, size_t length) noexcept : address_(address), length_(length) {}
    Mapping(Mapping&& other) noexcept
        : address_(std::exchange(other.address_, nullptr)), length_(std::exchange(other.length_, 0)) {}
    Mapping& operator=(Mapping&&) = delete;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping();

    unsigned char* data() const noexcept { return static_cast<unsigned char*>(address_); }
    size_t length() const noexcept { return length_; }

private:
    void* address_ = nullptr;
    size_t length_ = 0;
};

// open(2) read-write, non-blocking, close-on-exec; an invalid fd on failure
// with errno set.
UniqueFd open_node(const std::string& path) noexcept;

// ioctl(2); 0 on success, otherwise the errno value.
int xioctl(int fd, unsigned long request, void* argument) noexcept;

// mmap(2) of a buffer at the device's offset; an empty mapping on failure
// with errno set.
Mapping map_buffer(int fd, size_t length, long offset) noexcept;

// poll(2) for at most timeout_ms (-1: no limit); the number of ready
// descriptors (0 when the time ran out), or -1 with errno set for anything
// but an interruption.
int poll_for(pollfd* fds, size_t count, int timeout_ms) noexcept;

// An eventfd that wakes a poll() when signalled.
UniqueFd make_eventfd();
void signal_eventfd(int fd) noexcept;
// Resets a signalled eventfd.
void drain_eventfd(int fd) noexcept;

// A socket on the kernel's device-event (uevent) multicast group. Throws
// std::runtime_error with the system's reason when it cannot be had.
UniqueFd open_uevent_socket();
// One datagram into buffer; its length, or -1 when none is waiting.
long receive_datagram(int fd, char* buffer, size_t size) noexcept;

// Microseconds on CLOCK_MONOTONIC.
unsigned long long monotonic_microseconds() noexcept;

}  // namespace uvc::v4l2
