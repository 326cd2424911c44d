// Kernel device events as they arrive on the uevent socket: the parser on
// any datagram, and the socket drain on datagrams of any length, also longer
// than its buffer (of which it reads the start).
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "byte_reader.h"
#include "properties.h"
#include "require.h"
#include "v4l2/system_calls.h"
#include "v4l2/uevents.h"

namespace {

using namespace std::string_view_literals;
using uvc::v4l2::announces_video_node;

// The bytes drain_uevents reads of one datagram; the rest is cut off.
constexpr size_t kReceiveBuffer = 8192;

// The datagram announces a video node when two of its NUL-separated fields
// are exactly these.
bool has_both_fields(std::string_view datagram) {
    std::string framed;
    framed.reserve(datagram.size() + 2);
    framed.append(1, '\0').append(datagram).append(1, '\0');
    return framed.find("\0ACTION=add\0"sv) != std::string::npos &&
           framed.find("\0SUBSYSTEM=video4linux\0"sv) != std::string::npos;
}

// A datagram socket pair standing in for the netlink socket, kept for the
// whole run.
struct SocketPair {
    std::array<uvc::v4l2::UniqueFd, 2> ends;
    SocketPair() {
        int fds[2];
        const int type = SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC;
        UVC_FUZZ_REQUIRE(::socketpair(AF_UNIX, type, 0, fds) == 0);
        ends[0] = uvc::v4l2::UniqueFd(fds[0]);
        ends[1] = uvc::v4l2::UniqueFd(fds[1]);
    }
};

}  // namespace

void uvc::fuzz::check_uevents(const uint8_t* data, size_t size) {
    const std::string_view whole(reinterpret_cast<const char*>(data), size);
    UVC_FUZZ_REQUIRE(announces_video_node(whole) == has_both_fields(whole));

    // The input as up to four datagrams, each led by two 16-bit numbers: how
    // many filler bytes come first (so that short inputs make datagrams
    // longer than the receive buffer) and how many of the input's bytes follow.
    static SocketPair pair;
    uvc::fuzz::ByteReader reader(data, size);
    bool announced = false;
    for (int i = 0; i < 4 && reader.remaining() > 0; ++i) {
        std::string datagram(reader.read<uint16_t>(), 'X');
        datagram.append(reader.read_bytes(reader.read<uint16_t>()));
        UVC_FUZZ_REQUIRE(::send(pair.ends[1].get(), datagram.data(), datagram.size(), 0) ==
                         static_cast<ssize_t>(datagram.size()));
        const std::string_view received = std::string_view(datagram).substr(0, kReceiveBuffer);
        announced = announced || has_both_fields(received);
    }
    UVC_FUZZ_REQUIRE(uvc::v4l2::drain_uevents(pair.ends[0].get()) == announced);
}
