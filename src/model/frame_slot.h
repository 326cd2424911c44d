// The newest-frame slot a backend shares between the thread that delivers
// frames and the threads that take them. It never queues: an item put while
// another waits replaces it. Takers may also wait for the next item; each
// item goes to one taker. Its readers (model/reader_hub.h) receive every item
// besides, and follow it as it opens, closes and loses its camera.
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
#include "model/reader_hub.h"
#include "model/readiness_signal.h"
#include "model/wait.h"

namespace uvc {

// A producer whose takers may fetch items themselves. A taker that would
// sleep until the producer's thread delivers the next item waits on the
// producer's source instead and delivers what comes into the slot itself:
// one thread wakes per item rather than two. One taker at a time serves;
// the producer's thread delivers whatever comes while none does.
class SelfService {
public:
    using Clock = std::chrono::steady_clock;
    enum class Served {
        Refused,      // not now (the producer's thread needs the source): sleep on the slot
        Waited,       // delivered what came by the time given, maybe nothing
        Interrupted,  // a signal arrived: check for it now
    };
    virtual ~SelfService() = default;
    // Waits for the source until the time given (none: no limit) and
    // delivers into the slot whatever is ready.
    virtual Served serve(std::optional<Clock::time_point> until) = 0;
};

// Item is what the producer hands over: a Frame, or a backend's raw capture
// that becomes a frame only when someone takes it.
template <typename Item>
class LatestSlot {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kAbandonCheckInterval{100};
    // A taker serving itself is woken by a signal (its wait is interrupted),
    // so it looks for one this rarely otherwise: a signal caught by another
    // thread does not interrupt it.
    static constexpr std::chrono::milliseconds kServingAbandonCheckInterval{1000};

    // Stores the item and wakes one waiting taker; the item it replaces is
    // destroyed outside the lock, so a release action never runs while a
    // taker waits for the slot. A closed slot drops the item.
    void put(std::shared_ptr<Item> item) noexcept {
        std::shared_ptr<Item> replaced;
        std::shared_ptr<Item> for_readers;
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                replaced = std::move(item);
                return;
            }
            ++counts_.delivered;
            if (item_) ++counts_.replaced;
            if (readers_.any()) for_readers = item;
            replaced = std::exchange(item_, std::move(item));
        }
        ready_.notify_one();
        signal_.notify_if_watched();
        if (for_readers) readers_.deliver(std::move(for_readers));
    }

    ReaderHub<Item>& readers() noexcept { return readers_; }
    // Readable for a waiter on an event loop (model/readiness_signal.h).
    ReadinessSignal& readiness() noexcept { return signal_; }

    // Moves the waiting item out; empty when none waits.
    std::shared_ptr<Item> take() noexcept {
        std::lock_guard lock(mutex_);
        return std::move(item_);
    }

    // Lets takers serve themselves from the producer until the slot closes.
    void serve_with(std::shared_ptr<SelfService> service) noexcept {
        std::lock_guard lock(mutex_);
        if (!closed_) service_ = std::move(service);
    }

    void clear() noexcept { take(); }

    // Drawn before a wait: the wait ends empty once the slot is closed, or
    // the camera goes away, after the ticket was drawn, even if it opens
    // again or the camera returns.
    uint64_t ticket() noexcept {
        std::lock_guard lock(mutex_);
        return wakeups_;
    }

    // Takes the waiting item, or waits for the next one until the deadline
    // (none: no limit). Empty on timeout, once the slot is closed or the
    // camera goes away after the ticket, and when abandon (checked every
    // kAbandonCheckInterval, and at once when a signal interrupts a taker
    // serving itself) says so. A closed slot answers at once; one whose
    // camera is away waits for its return like any other, so that a taker's
    // loop does not spin while it is gone.
    std::shared_ptr<Item> wait_take(uint64_t ticket, std::optional<Clock::time_point> deadline,
                                    const WaitAbandon& abandon) {
        std::unique_lock lock(mutex_);
        Clock::time_point next_check = Clock::now() + kServingAbandonCheckInterval;
        const auto limit = [&](std::optional<Clock::time_point> until) {
            if (!abandon) return until;
            return std::optional(until ? std::min(*until, next_check) : next_check);
        };
        for (;;) {
            if (closed_ || wakeups_ != ticket) return nullptr;
            if (item_) return std::move(item_);
            const Clock::time_point now = Clock::now();
            if (deadline && now >= *deadline) return nullptr;
            if (abandon && now >= next_check) {
                lock.unlock();
                const bool abandoned = abandon();
                lock.lock();
                if (abandoned) return nullptr;
                next_check = Clock::now() + kServingAbandonCheckInterval;
                continue;
            }
            if (service_ && !serving_) {
                const SelfService::Served served = serve(lock, limit(deadline));
                if (served == SelfService::Served::Interrupted) next_check = now;
                if (served != SelfService::Served::Refused) continue;
            }
            next_check = std::min(next_check, now + kAbandonCheckInterval);
            const std::optional<Clock::time_point> until = limit(deadline);
            ++sleepers_;
            if (until)
                ready_.wait_until(lock, *until);
            else
                ready_.wait(lock);
            --sleepers_;
        }
    }

    // Capture starts: items are accepted again and the counts start afresh.
    void open() noexcept {
        std::lock_guard lock(mutex_);
        closed_ = false;
        counts_ = {};
        readers_.capture_started();
    }

    // Capture ends: the waiting item is dropped, every waiter returns empty,
    // puts are refused until the slot opens again, and takers no longer serve
    // themselves. The counts stay.
    void close() noexcept {
        std::shared_ptr<SelfService> service;
        std::shared_ptr<Item> dropped;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            ++wakeups_;
            dropped = std::move(item_);
            service = std::move(service_);
        }
        ready_.notify_all();
        signal_.notify();
        readers_.capture_stopped();
    }

    // The camera went away: every waiter returns empty. Waits begun while it
    // is away wait for its frames, which come when it returns.
    void mark_absent() noexcept {
        {
            std::lock_guard lock(mutex_);
            ++wakeups_;
        }
        ready_.notify_all();
        signal_.notify();
        readers_.camera_absent();
    }

    // Frames lost before they reached the slot (gaps in the frame sequence).
    void count_dropped(uint64_t frames) noexcept {
        if (frames == 0) return;
        std::lock_guard lock(mutex_);
        if (!closed_) counts_.dropped += frames;
    }

    // A compressed frame that reached the device but was not whole: dropped.
    void count_damaged() noexcept {
        std::lock_guard lock(mutex_);
        if (!closed_) ++counts_.damaged;
    }

    // A stream restarted because the camera fell silent.
    void count_restart() noexcept {
        std::lock_guard lock(mutex_);
        if (!closed_) ++counts_.restarts;
    }

    // delivered, dropped, replaced, damaged and restarts since the slot last
    // opened.
    CaptureStats counts() noexcept {
        std::lock_guard lock(mutex_);
        return counts_;
    }

private:
    // The calling taker serves itself, with the lock released meanwhile; a
    // sleeping taker may serve next.
    SelfService::Served serve(std::unique_lock<std::mutex>& lock,
                              std::optional<Clock::time_point> until) {
        const std::shared_ptr<SelfService> service = service_;
        serving_ = true;
        lock.unlock();
        SelfService::Served served = SelfService::Served::Refused;
        try {
            served = service->serve(until);
        } catch (...) {
            lock.lock();
            end_serving();
            throw;
        }
        lock.lock();
        end_serving();
        return served;
    }

    void end_serving() noexcept {
        serving_ = false;
        if (sleepers_) ready_.notify_one();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::shared_ptr<SelfService> service_;
    bool serving_ = false;  // a taker is serving itself
    int sleepers_ = 0;      // takers asleep on ready_
    std::shared_ptr<Item> item_;
    bool closed_ = false;
    uint64_t wakeups_ = 0;
    CaptureStats counts_;
    ReaderHub<Item> readers_;
    ReadinessSignal signal_;
};

using FrameSlot = LatestSlot<Frame>;

}  // namespace uvc
