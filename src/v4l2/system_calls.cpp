/*
 * Puts a thin layer over the kernel interface: descriptors and mappings come back inside move-only
 * owners, and interrupted calls are repeated while errno is EINTR. Failures reach the caller as an
 * empty owner or a negative result with errno set, except that xioctl returns the errno value and
 * the two functions creating an eventfd or a uevent socket throw.
 */
#include "v4l2/system_calls.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace uvc::v4l2 {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this test a self-move would close the descriptor and leave the object empty.
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void UniqueFd::reset() noexcept {
    // Not repeated on EINTR: Linux has freed the number by then, and another thread may already
    // own it.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Mapping::~Mapping() {
    if (address_) ::munmap(address_, length_);
}

UniqueFd open_node(const std::string& path) noexcept {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

int xioctl(int fd, unsigned long request, void* argument) noexcept {
    int result;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result < 0 ? errno : 0;
}

Mapping map_buffer(int fd, size_t length, long offset) noexcept {
    void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    // MAP_FAILED is not null, so it is turned into an empty mapping here; the destructor would
    // otherwise pass it to munmap.
    if (address == MAP_FAILED) return {};
    return {address, length};
}

int poll_for(pollfd* fds, size_t count, int timeout_ms) noexcept {
    int ready;
    do {
        ready = ::poll(fds, count, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    return ready;
}

UniqueFd make_eventfd() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    return UniqueFd(fd);
}

void signal_eventfd(int fd) noexcept {
    const uint64_t one = 1;
    ssize_t written;
    do {
        written = ::write(fd, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
}

// The read returns the whole count and sets it to zero, so one drain undoes three signals. With
// nothing signalled, EFD_NONBLOCK makes it fail at once instead of blocking.
void drain_eventfd(int fd) noexcept {
    uint64_t count;
    ssize_t got;
    do {
        got = ::read(fd, &count, sizeof count);
    } while (got < 0 && errno == EINTR);
}

UniqueFd open_uevent_socket() {
    UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK,
                         NETLINK_KOBJECT_UEVENT));
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1;  // the kernel's own events, not udev's re-broadcasts
    // The socket is tested first, so errno belongs to whichever call failed.
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error(std::string("Failed to watch for camera hot-plug: ") +
                                 std::strerror(errno));
    return fd;
}

long receive_datagram(int fd, char* buffer, size_t size) noexcept {
    ssize_t received;
    do {
        received = ::recv(fd, buffer, size, 0);
    } while (received < 0 && errno == EINTR);
    return received;
}

unsigned long long monotonic_microseconds() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds are widened before multiplying; 2 s and 5500 ns give 2000005.
    return static_cast<unsigned long long>(now.tv_sec) * 1000000ull +
           static_cast<unsigned long long>(now.tv_nsec) / 1000ull;
}

}  // namespace uvc::v4l2
