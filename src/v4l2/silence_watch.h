// When a capture whose camera stopped sending restarts its stream. Cameras
// freeze (firmware hiccups, USB trouble) with the stream left on, and a new
// stream usually revives them. A stream silent for silence_limit (two
// seconds, or ten frame intervals at a slow rate) is restarted; while it
// stays silent it is restarted again after pauses that double, up to
// kLongestPause. A frame ends the silence and the backoff.
#pragma once

#include <chrono>
#include <cstdint>

namespace uvc::v4l2 {

class SilenceWatch {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kShortestSilence{2000};
    static constexpr std::chrono::milliseconds kLongestPause{30000};

    // fps: the rate asked for (0: unknown).
    SilenceWatch(uint32_t fps, Clock::time_point now) noexcept;

    static Clock::duration silence_limit(uint32_t fps) noexcept;

    // A frame came, or the stream started afresh for another reason (it
    // broke, or its camera came back): silence counts from now, without
    // backoff.
    void heard(Clock::time_point now) noexcept;
    // The stream was restarted because it was silent: the next restart is
    // due after twice the previous pause.
    void restarted(Clock::time_point now) noexcept;

    bool due(Clock::time_point now) const noexcept { return now >= deadline_; }
    // How long poll() may wait before a restart is due, in milliseconds.
    int wait_ms(Clock::time_point now) const noexcept;

private:
    const Clock::duration limit_;
    Clock::duration pause_;
    Clock::time_point deadline_;
};

}  // namespace uvc::v4l2
