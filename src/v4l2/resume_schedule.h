// When a capture whose camera went away tries to start it again. The
// kernel announces a returning camera before udev has given its node the
// group that lets this user open it, and another program may take the camera
// first; so a failed attempt is tried again, with growing pauses of at most
// kLongestPause: for kPatience after the announcement, and for as long as the
// camera is busy.
#pragma once

#include <chrono>
#include <optional>

namespace uvc::v4l2 {

class ResumeSchedule {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kFirstPause{50};
    static constexpr std::chrono::milliseconds kLongestPause{1000};
    static constexpr std::chrono::milliseconds kPatience{10000};

    // A video node was added: an attempt is due now.
    void camera_added(Clock::time_point now) noexcept;
    // The attempt failed; busy: the camera is in use by another program.
    void attempt_failed(bool busy, Clock::time_point now) noexcept;
    // Nothing more to try: resumed, or the camera is not there.
    void clear() noexcept { next_.reset(); }

    bool due(Clock::time_point now) const noexcept { return next_ && now >= *next_; }
    // How long poll() may wait for anything else: milliseconds until the
    // next attempt, -1 when none is planned.
    int wait_ms(Clock::time_point now) const noexcept;

private:
    std::optional<Clock::time_point> next_;
    Clock::time_point give_up_at_{};
    Clock::duration pause_{kFirstPause};
};

}  // namespace uvc::v4l2
