#include "v4l2/silence_watch.h"

#include <algorithm>

namespace uvc::v4l2 {

SilenceWatch::SilenceWatch(uint32_t fps, Clock::time_point now) noexcept
    : limit_(silence_limit(fps)), pause_(limit_), deadline_(now + limit_) {}

SilenceWatch::Clock::duration SilenceWatch::silence_limit(uint32_t fps) noexcept {
    const Clock::duration shortest = kShortestSilence;
    if (fps == 0) return shortest;
    const auto ten_intervals = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(10.0 / fps));
    return std::max(shortest, ten_intervals);
}

void SilenceWatch::heard(Clock::time_point now) noexcept {
    pause_ = limit_;
    deadline_ = now + limit_;
}

void SilenceWatch::restarted(Clock::time_point now) noexcept {
    pause_ = std::min<Clock::duration>(pause_ * 2, std::max<Clock::duration>(kLongestPause, limit_));
    deadline_ = now + pause_;
}

int SilenceWatch::wait_ms(Clock::time_point now) const noexcept {
    if (now >= deadline_) return 0;
    // Rounded up, so that the wait ends when the restart is due, not before.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now).count());
}

}  // namespace uvc::v4l2
