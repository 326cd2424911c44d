#include "v4l2/resume_schedule.h"

#include <algorithm>

namespace uvc::v4l2 {

void ResumeSchedule::camera_added(Clock::time_point now) noexcept {
    next_ = now;
    give_up_at_ = now + kPatience;
    pause_ = kFirstPause;
}

void ResumeSchedule::attempt_failed(bool busy, Clock::time_point now) noexcept {
    if (!next_) return;
    if (!busy && now >= give_up_at_) {
        next_.reset();
        return;
    }
    next_ = now + pause_;
    pause_ = std::min<Clock::duration>(pause_ * 2, kLongestPause);
}

int ResumeSchedule::wait_ms(Clock::time_point now) const noexcept {
    if (!next_) return -1;
    if (now >= *next_) return 0;
    // Rounded up, so that the wait ends when the attempt is due, not before.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next_ - now);
    return static_cast<int>(std::min(left, kLongestPause).count());
}

}  // namespace uvc::v4l2
