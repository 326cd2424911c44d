// Which process an object was made in, as far as fork is concerned: the
// generation goes up in the child of every fork. An object that records the
// generation it was made in can tell that it was inherited by a child, whose
// only thread is the one that called fork.
#pragma once

#include <cstdint>

namespace uvc {

uint64_t fork_generation() noexcept;

// What starting a device that the process inherited through fork says.
inline constexpr const char* kOpenedBeforeForkMessage =
    "Device was opened before fork; open it again in this process";

}  // namespace uvc
