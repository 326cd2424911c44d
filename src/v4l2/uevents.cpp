/*
 * Splits kernel uevent datagrams into their NUL-separated fields and empties the socket of them,
 * reducing a burst of events to one yes or no.
 */
#include "v4l2/uevents.h"

#include <errno.h>

#include <array>

#include "v4l2/system_calls.h"

namespace uvc::v4l2 {

bool announces_video_node(std::string_view datagram) noexcept {
    bool added = false;
    bool video = false;
    size_t start = 0;
    while (start < datagram.size()) {
        size_t end = datagram.find('\0', start);
        // A last field without a NUL runs to the end; start then passes size() and the loop stops.
        if (end == std::string_view::npos) end = datagram.size();
        const std::string_view field = datagram.substr(start, end - start);
        if (field == "ACTION=add") added = true;
        if (field == "SUBSYSTEM=video4linux") video = true;
        start = end + 1;
    }
    return added && video;
}

bool drain_uevents(int fd) noexcept {
    std::array<char, 8192> buffer;
    bool announced = false;
    // Goes on after a match, since leftover datagrams would keep the socket readable. The
    // descriptor must be non-blocking for this to end.
    for (;;) {
        const long length = receive_datagram(fd, buffer.data(), buffer.size());
        // ENOBUFS: the kernel dropped events it could not queue; one may
        // have been the camera's.
        if (length < 0) return announced || errno == ENOBUFS;
        if (announces_video_node({buffer.data(), static_cast<size_t>(length)})) announced = true;
    }
}

}  // namespace uvc::v4l2
