// What every wait for a frame shares: how it is abandoned and when it ends.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace uvc {

// Called now and then during a long wait, with no lock held; true abandons
// the wait (the Python binding checks for signals there).
using WaitAbandon = std::function<bool()>;

// When a wait of that length from now ends; none for no limit.
inline std::optional<std::chrono::steady_clock::time_point> deadline_after(
    std::optional<std::chrono::nanoseconds> timeout) {
    if (!timeout) return std::nullopt;
    return std::chrono::steady_clock::now() + *timeout;
}

}  // namespace uvc
