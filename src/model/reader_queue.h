// The reader a device hands out (model/reader.h): a queue of at most depth
// shared deliveries, fed by the device's reader hub.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "model/reader.h"
#include "model/shared_delivery.h"

namespace uvc {

// Holds one reader's pending deliveries between the delivering thread and the threads that take
// them. The hub feeds the back of the queue, get_frame and wait_frame pop the front, and the
// delivery is turned into a frame after the mutex is released, so that work does not hold up the
// delivering thread. The mutex guards the queue, the flags and the counts. Stop, absence and close
// each raise wakeups_ and wake all waiters, which is how a wait already under way learns that it
// must end.
template <typename Item>
class ReaderQueue final : public Reader {
public:
    using Clock = std::chrono::steady_clock;
    using Delivery = SharedDelivery<Item>;
    static constexpr std::chrono::milliseconds kAbandonCheckInterval{100};

    ReaderQueue(size_t depth, std::shared_ptr<FrameMaker<Item>> make, bool capturing)
        : depth_(depth), make_(std::move(make)), capturing_(capturing) {}

    // From the hub, on the delivering thread; false once the reader is closed.
    bool deliver(const std::shared_ptr<Delivery>& delivery) noexcept {
        // Declared outside the locked block, so that if this was the last holder, the displaced
        // delivery is destroyed after the mutex is released.
        std::shared_ptr<Delivery> dropped;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            // A stopped reader neither queues nor counts the item, yet answers true: false would
            // report it to the hub as gone.
            if (!capturing_) return true;
            ++counts_.delivered;
            // With depth 2 and A, B waiting, C pushes out A and leaves B, C. The hub refuses depth
            // 0, so a full queue has a front to drop.
            if (queue_.size() >= depth_) {
                dropped = std::move(queue_.front());
                queue_.pop_front();
                ++counts_.replaced;
            }
            queue_.push_back(delivery);
        }
        ready_.notify_one();
        signal_.notify_if_watched();
        return true;
    }

    void capture_started() noexcept {
        std::lock_guard lock(mutex_);
        capturing_ = true;
    }

    void capture_stopped() noexcept {
        std::deque<std::shared_ptr<Delivery>> dropped;
        {
            std::lock_guard lock(mutex_);
            capturing_ = false;
            ++wakeups_;
            dropped.swap(queue_);
        }
        wake_all();
    }

    void camera_absent() noexcept {
        {
            std::lock_guard lock(mutex_);
            ++wakeups_;
        }
        wake_all();
    }

    std::shared_ptr<Frame> get_frame() override {
        for (;;) {
            std::shared_ptr<Delivery> next;
            {
                std::lock_guard lock(mutex_);
                throw_if_closed();
                if (queue_.empty()) return nullptr;
                next = pop();
            }
            // An item that makes no frame (a damaged compressed one) is none.
            if (std::shared_ptr<Frame> frame = next->frame(*make_)) return frame;
        }
    }

    std::shared_ptr<Frame> wait_frame(std::optional<std::chrono::nanoseconds> timeout,
                                      const WaitAbandon& abandon) override {
        const std::optional<Clock::time_point> deadline = deadline_after(timeout);
        std::unique_lock lock(mutex_);
        throw_if_closed();
        // Comparing against this catches a stop and restart that both happen while the waiter
        // sleeps: capturing_ is true again, but wakeups_ went from, say, 4 to 5, so the wait still
        // ends empty.
        const uint64_t ticket = wakeups_;
        Clock::time_point next_check = Clock::now() + kAbandonCheckInterval;
        for (;;) {
            // A close during the wait returns empty; only a reader closed before the call throws.
            if (closed_ || !capturing_ || wakeups_ != ticket) return nullptr;
            // Looked at before the deadline, so a waiting delivery is taken even when the time is
            // already up.
            if (!queue_.empty()) {
                std::shared_ptr<Delivery> next = pop();
                lock.unlock();
                if (std::shared_ptr<Frame> frame = next->frame(*make_)) return frame;
                // Lets go of the delivery before locking again, so its destruction cannot run
                // under the mutex.
                next.reset();
                lock.lock();
                continue;
            }
            const Clock::time_point now = Clock::now();
            if (deadline && now >= *deadline) return nullptr;
            if (abandon && now >= next_check) {
                // The callback runs unlocked so that deliveries go on meanwhile; the state may
                // have changed by then, hence the full recheck from the top.
                lock.unlock();
                const bool abandoned = abandon();
                lock.lock();
                if (abandoned) return nullptr;
                next_check = Clock::now() + kAbandonCheckInterval;
                continue;
            }
            // The maximum stands for no limit. With abandon given and a 250 ms timeout, the sleeps
            // end at about 100, 200 and 250 ms.
            Clock::time_point until = abandon ? next_check : Clock::time_point::max();
            if (deadline) until = std::min(until, *deadline);
            if (until == Clock::time_point::max())
                ready_.wait(lock);
            else
                ready_.wait_until(lock, until);
        }
    }

    bool is_running() const override {
        std::lock_guard lock(mutex_);
        return capturing_ && !closed_;
    }

    // Also once closed: a waiter on an event loop is woken by the close and
    // learns of it when it looks for a frame.
    ReadinessSignal& readiness() override { return signal_; }

    void close() noexcept override {
        std::deque<std::shared_ptr<Delivery>> dropped;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            closed_ = true;
            ++wakeups_;
            dropped.swap(queue_);
        }
        wake_all();
    }

    bool closed() const noexcept override {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    ReaderStats stats() noexcept override {
        std::lock_guard lock(mutex_);
        return counts_;
    }

private:
    // The caller holds the lock and has checked that the queue is not empty.
    std::shared_ptr<Delivery> pop() {
        std::shared_ptr<Delivery> next = std::move(queue_.front());
        queue_.pop_front();
        return next;
    }

    void throw_if_closed() const {
        if (closed_) throw std::runtime_error(kReaderClosedMessage);
    }

    void wake_all() noexcept {
        ready_.notify_all();
        signal_.notify();
    }

    const size_t depth_;
    const std::shared_ptr<FrameMaker<Item>> make_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::shared_ptr<Delivery>> queue_;
    bool capturing_;
    bool closed_ = false;
    // Only ever raised, never reset, so an old ticket cannot match again.
    uint64_t wakeups_ = 0;
    ReaderStats counts_;
    ReadinessSignal signal_;
};

}  // namespace uvc
