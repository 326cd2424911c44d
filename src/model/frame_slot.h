// The newest-frame slot a backend shares between the thread that delivers
// frames and the threads that take them. It never queues: an item put while
// another waits replaces it. Takers may also wait for the next item; each
// item goes to one taker.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "model/capture_stats.h"
#include "model/frame.h"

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

// Item is what the producer hands over: a Frame, or a backend's raw capture
// that becomes a frame only when someone takes it.
template <typename Item>
class LatestSlot {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kAbandonCheckInterval{100};

    // Stores the item and wakes one waiting taker; the item it replaces is
    // destroyed outside the lock, so a release action never runs while a
    // taker waits for the slot. A closed slot drops the item. An item means
    // the camera is there (again).
    void put(std::shared_ptr<Item> item) noexcept {
        std::shared_ptr<Item> replaced;
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                replaced = std::move(item);
                return;
            }
            absent_ = false;
            ++counts_.delivered;
            if (item_) ++counts_.replaced;
            replaced = std::exchange(item_, std::move(item));
        }
        ready_.notify_one();
    }

    // Moves the waiting item out; empty when none waits.
    std::shared_ptr<Item> take() noexcept {
        std::lock_guard lock(mutex_);
        return std::move(item_);
    }

    void clear() noexcept { take(); }

    // Drawn before a wait: the wait ends empty once the slot is closed after
    // the ticket was drawn, even if it opens again.
    uint64_t ticket() noexcept {
        std::lock_guard lock(mutex_);
        return wakeups_;
    }

    // Takes the waiting item, or waits for the next one until the deadline
    // (none: no limit). Empty on timeout, once the slot is closed after the
    // ticket, while the camera is absent, and when abandon (checked every
    // kAbandonCheckInterval) says so. A closed slot, or one whose camera is
    // absent, answers at once.
    std::shared_ptr<Item> wait_take(uint64_t ticket, std::optional<Clock::time_point> deadline,
                                    const WaitAbandon& abandon) {
        std::unique_lock lock(mutex_);
        Clock::time_point next_check = Clock::now() + kAbandonCheckInterval;
        for (;;) {
            if (closed_ || absent_ || wakeups_ != ticket) return nullptr;
            if (item_) return std::move(item_);
            const Clock::time_point now = Clock::now();
            if (deadline && now >= *deadline) return nullptr;
            if (abandon && now >= next_check) {
                lock.unlock();
                const bool abandoned = abandon();
                lock.lock();
                if (abandoned) return nullptr;
                next_check = Clock::now() + kAbandonCheckInterval;
                continue;
            }
            std::optional<Clock::time_point> until = deadline;
            if (abandon) until = until ? std::min(*until, next_check) : next_check;
            if (until)
                ready_.wait_until(lock, *until);
            else
                ready_.wait(lock);
        }
    }

    // Capture starts: items are accepted again and the counts start afresh.
    void open() noexcept {
        std::lock_guard lock(mutex_);
        closed_ = false;
        absent_ = false;
        counts_ = {};
    }

    // Capture ends: the waiting item is dropped, every waiter returns empty,
    // and puts are refused until the slot opens again. The counts stay.
    void close() noexcept {
        std::shared_ptr<Item> dropped;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            ++wakeups_;
            dropped = std::move(item_);
        }
        ready_.notify_all();
    }

    // The camera went away: every waiter returns empty, and so does every
    // wait until the next item comes (the camera is back).
    void mark_absent() noexcept {
        {
            std::lock_guard lock(mutex_);
            absent_ = true;
        }
        ready_.notify_all();
    }

    // The camera is back (its frames will follow): waits wait again.
    void mark_present() noexcept {
        std::lock_guard lock(mutex_);
        absent_ = false;
    }

    // Frames lost before they reached the slot (gaps in the frame sequence).
    void count_dropped(uint64_t frames) noexcept {
        if (frames == 0) return;
        std::lock_guard lock(mutex_);
        if (!closed_) counts_.dropped += frames;
    }

    // A stream restarted because the camera fell silent.
    void count_restart() noexcept {
        std::lock_guard lock(mutex_);
        if (!closed_) ++counts_.restarts;
    }

    // delivered, dropped, replaced and restarts since the slot last opened.
    CaptureStats counts() noexcept {
        std::lock_guard lock(mutex_);
        return counts_;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::shared_ptr<Item> item_;
    bool closed_ = false;
    bool absent_ = false;
    uint64_t wakeups_ = 0;
    CaptureStats counts_;
};

using FrameSlot = LatestSlot<Frame>;

}  // namespace uvc
