#include "v4l2/epoll_set.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace uvc::v4l2 {

EpollSet::EpollSet() : fd_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (!fd_) throw std::runtime_error(std::string("epoll: ") + std::strerror(errno));
}

bool EpollSet::add(int fd, uint32_t events, uint32_t tag) noexcept {
    epoll_event event{};
    event.events = events;
    event.data.u32 = tag;
    return ::epoll_ctl(fd_.get(), EPOLL_CTL_ADD, fd, &event) == 0;
}

void EpollSet::remove(int fd) noexcept { ::epoll_ctl(fd_.get(), EPOLL_CTL_DEL, fd, nullptr); }

int EpollSet::wait(epoll_event* events, int most, int timeout_ms) noexcept {
    return ::epoll_wait(fd_.get(), events, most, timeout_ms);
}

UniqueFd duplicate(int fd) noexcept { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

}  // namespace uvc::v4l2
