// How closely a camera's frame rate must match the rate a caller asked for.
#pragma once

namespace uvc {

// Half a frame per second either way: 29.97 serves a request for 30.
inline constexpr double kFrameRateTolerance = 0.5;

// Whether rates from slowest to fastest serve a request for fps, within the
// tolerance. A NaN rate serves nothing.
constexpr bool serves_rate(double slowest, double fastest, double fps) noexcept {
    return slowest - kFrameRateTolerance <= fps && fps <= fastest + kFrameRateTolerance;
}

}  // namespace uvc
