// An epoll instance that owns its descriptor: descriptors are registered
// once, each with a tag that comes back with its events.
#pragma once

#include <sys/epoll.h>

#include <cstdint>

#include "v4l2/system_calls.h"

namespace uvc::v4l2 {

class EpollSet {
public:
    // Throws std::runtime_error with the system's reason.
    EpollSet();

    // False, with errno set, when the kernel refuses the registration.
    bool add(int fd, uint32_t events, uint32_t tag) noexcept;
    void remove(int fd) noexcept;
    // epoll_wait(2): the number of events, 0 when the time ran out, -1 with
    // errno set (EINTR included).
    int wait(epoll_event* events, int most, int timeout_ms) noexcept;
    // Readable while an event is ready, for poll().
    int fd() const noexcept { return fd_.get(); }

private:
    UniqueFd fd_;
};

// A descriptor of its own for the same open camera, so that a registration
// can be undone safely after the stream's own descriptor is closed.
UniqueFd duplicate(int fd) noexcept;

}  // namespace uvc::v4l2
