// The newest-frame slot's waiting: each item to one taker, every way a wait
// ends, and takers that serve themselves from the producer. Run under
// ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "model/frame_slot.h"

namespace uvc {
namespace {

using namespace std::chrono_literals;
using Slot = LatestSlot<int>;

std::shared_ptr<int> item(int value) { return std::make_shared<int>(value); }

// A wait that would outlast any test: reaching it means the wake was lost.
constexpr auto kLongWait = 30s;

std::future<std::shared_ptr<int>> wait_async(Slot& slot,
                                             std::optional<std::chrono::nanoseconds> timeout,
                                             WaitAbandon abandon = {}) {
    const uint64_t ticket = slot.ticket();
    return std::async(std::launch::async, [&slot, ticket, timeout, abandon] {
        return slot.wait_take(ticket, deadline_after(timeout), abandon);
    });
}

TEST(WaitingSlot, TakesAWaitingItemAtOnceAndWaitsForTheNextOtherwise) {
    Slot slot;
    slot.put(item(1));
    EXPECT_EQ(*slot.wait_take(slot.ticket(), deadline_after(0ns), {}), 1);

    auto waiter = wait_async(slot, kLongWait);
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    slot.put(item(2));
    ASSERT_EQ(waiter.wait_for(kLongWait), std::future_status::ready);
    EXPECT_EQ(*waiter.get(), 2);
    EXPECT_EQ(slot.take(), nullptr);  // taken once only
}

TEST(WaitingSlot, TimeoutReturnsEmptyAndLeavesALaterItemForTheNextTaker) {
    Slot slot;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(slot.wait_take(slot.ticket(), deadline_after(30ms), {}), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    slot.put(item(3));
    EXPECT_EQ(*slot.take(), 3);
}

TEST(WaitingSlot, CloseWakesEveryWaiterAndRefusesItemsUntilOpened) {
    Slot slot;
    std::vector<std::future<std::shared_ptr<int>>> waiters;
    for (int i = 0; i < 4; ++i) waiters.push_back(wait_async(slot, std::nullopt));
    std::this_thread::sleep_for(20ms);
    slot.close();
    for (auto& waiter : waiters) {
        ASSERT_EQ(waiter.wait_for(kLongWait), std::future_status::ready);
        EXPECT_EQ(waiter.get(), nullptr);
    }
    slot.put(item(1));  // a delivery still in flight at stop
    EXPECT_EQ(slot.take(), nullptr);
    EXPECT_EQ(slot.wait_take(slot.ticket(), std::nullopt, {}), nullptr);  // at once

    slot.open();
    slot.put(item(2));
    EXPECT_EQ(*slot.wait_take(slot.ticket(), std::nullopt, {}), 2);
}

TEST(WaitingSlot, AWaitDrawnBeforeAStopEndsEvenIfCaptureStartsAgain) {
    Slot slot;
    const uint64_t ticket = slot.ticket();
    slot.close();
    slot.open();
    slot.put(item(1));
    EXPECT_EQ(slot.wait_take(ticket, std::nullopt, {}), nullptr);
    EXPECT_EQ(*slot.take(), 1);  // left for the next taker
}

TEST(WaitingSlot, AnUnplugEndsTheWaitsUnderWayAndLaterOnesWaitForTheCamerasReturn) {
    Slot slot;
    auto before = wait_async(slot, std::nullopt);
    std::this_thread::sleep_for(20ms);
    slot.mark_absent();
    ASSERT_EQ(before.wait_for(kLongWait), std::future_status::ready);
    EXPECT_EQ(before.get(), nullptr);

    // While the camera is away a wait lasts its timeout, not a moment.
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(slot.wait_take(slot.ticket(), deadline_after(50ms), {}), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 50ms);

    auto during = wait_async(slot, kLongWait);
    EXPECT_EQ(during.wait_for(30ms), std::future_status::timeout);
    slot.put(item(5));  // the camera is back with its frames
    ASSERT_EQ(during.wait_for(kLongWait), std::future_status::ready);
    EXPECT_EQ(*during.get(), 5);

    slot.mark_absent();
    auto stopped = wait_async(slot, std::nullopt);
    EXPECT_EQ(stopped.wait_for(30ms), std::future_status::timeout);
    slot.close();  // a stop while the camera is away ends it
    ASSERT_EQ(stopped.wait_for(kLongWait), std::future_status::ready);
    EXPECT_EQ(stopped.get(), nullptr);
}

TEST(WaitingSlot, SeveralWaitersEachGetDistinctItemsAndNoneIsLost) {
    Slot slot;
    constexpr int kWaiters = 4, kItems = 400;
    std::atomic<int> taken{0};
    std::vector<std::vector<int>> got(kWaiters);
    std::vector<std::thread> waiters;
    for (int w = 0; w < kWaiters; ++w)
        waiters.emplace_back([&, w] {
            while (std::shared_ptr<int> value = slot.wait_take(slot.ticket(), deadline_after(2s), {})) {
                got[w].push_back(*value);
                ++taken;
            }
        });
    // One item at a time, each put once the previous one was taken, so that
    // none is replaced: every item must reach exactly one waiter.
    for (int i = 0; i < kItems; ++i) {
        slot.put(item(i));
        while (taken.load() <= i) std::this_thread::yield();
    }
    slot.close();
    for (auto& waiter : waiters) waiter.join();
    std::multiset<int> all;
    for (const auto& values : got) all.insert(values.begin(), values.end());
    ASSERT_EQ(all.size(), size_t{kItems});
    for (int i = 0; i < kItems; ++i) EXPECT_EQ(all.count(i), 1u) << i;
}

TEST(WaitingSlot, AbandonEndsTheWaitWithoutTakingALaterItem) {
    Slot slot;
    std::atomic<int> checks{0};
    auto waiter = wait_async(slot, std::nullopt, [&] { return ++checks >= 2; });
    ASSERT_EQ(waiter.wait_for(kLongWait), std::future_status::ready);
    EXPECT_EQ(waiter.get(), nullptr);
    EXPECT_EQ(checks.load(), 2);
    slot.put(item(9));
    EXPECT_EQ(*slot.take(), 9);
}

TEST(WaitingSlot, CountsDeliveredReplacedAndDroppedSinceOpened) {
    Slot slot;
    slot.put(item(1));
    slot.put(item(2));  // replaces 1
    slot.count_dropped(3);
    slot.count_damaged();
    slot.take();
    slot.put(item(4));
    CaptureStats counts = slot.counts();
    EXPECT_EQ(counts.delivered, 3u);
    EXPECT_EQ(counts.replaced, 1u);
    EXPECT_EQ(counts.dropped, 3u);
    EXPECT_EQ(counts.damaged, 1u);

    slot.close();
    slot.put(item(5));
    slot.count_dropped(1);
    slot.count_damaged();
    EXPECT_EQ(slot.counts().damaged, 1u);
    EXPECT_EQ(slot.counts().delivered, 3u);  // kept after stop, nothing added
    EXPECT_EQ(slot.counts().dropped, 3u);
    slot.open();
    counts = slot.counts();
    EXPECT_EQ(counts.delivered + counts.replaced + counts.dropped + counts.damaged, 0u);
}

// A producer whose takers serve themselves: each serve waits a little, as
// for a camera, and delivers the next number. It notes how many takers were
// serving at once.
class CountingService final : public SelfService {
public:
    explicit CountingService(Slot& slot, Served answer = Served::Waited)
        : slot_(slot), answer_(answer) {}

    Served serve(std::optional<Clock::time_point>) override {
        const int now = ++serving_;
        int seen = most_serving.load();
        while (now > seen && !most_serving.compare_exchange_weak(seen, now)) {}
        ++serves;
        std::this_thread::sleep_for(1ms);
        if (answer_ == Served::Waited) slot_.put(item(next_++));
        --serving_;
        return answer_;
    }

    std::atomic<int> most_serving{0};
    std::atomic<int> serves{0};

private:
    Slot& slot_;
    const Served answer_;
    std::atomic<int> serving_{0};
    std::atomic<int> next_{1};
};

TEST(SelfServingSlot, OneTakerServesAtATimeAndEveryItemReachesOneTaker) {
    Slot slot;
    slot.open();
    auto service = std::make_shared<CountingService>(slot);
    slot.serve_with(service);
    constexpr int kWaiters = 4, kTakesEach = 50;
    std::vector<std::vector<int>> got(kWaiters);
    std::vector<std::thread> waiters;
    for (int w = 0; w < kWaiters; ++w)
        waiters.emplace_back([&, w] {
            for (int i = 0; i < kTakesEach; ++i)
                if (std::shared_ptr<int> value = slot.wait_take(slot.ticket(), deadline_after(kLongWait), {}))
                    got[w].push_back(*value);
        });
    for (auto& waiter : waiters) waiter.join();
    std::set<int> all;
    for (const auto& values : got) {
        EXPECT_EQ(values.size(), size_t{kTakesEach});
        all.insert(values.begin(), values.end());
    }
    EXPECT_EQ(all.size(), size_t{kWaiters * kTakesEach});  // none taken twice
    EXPECT_EQ(service->most_serving.load(), 1);
}

TEST(SelfServingSlot, ARefusedTakerSleepsUntilTheProducerDelivers) {
    Slot slot;
    slot.open();
    auto service = std::make_shared<CountingService>(slot, SelfService::Served::Refused);
    slot.serve_with(service);
    auto waiter = wait_async(slot, kLongWait);
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(service->serves.load(), 1);  // asleep, not asking again and again
    slot.put(item(5));
    ASSERT_EQ(waiter.wait_for(kLongWait), std::future_status::ready);
    EXPECT_EQ(*waiter.get(), 5);
}

TEST(SelfServingSlot, AnInterruptedServeLooksForTheSignalAtOnce) {
    Slot slot;
    slot.open();
    auto service = std::make_shared<CountingService>(slot, SelfService::Served::Interrupted);
    slot.serve_with(service);
    std::atomic<int> checks{0};
    const auto start = std::chrono::steady_clock::now();
    auto waiter = wait_async(slot, kLongWait, [&] { return ++checks >= 1; });
    ASSERT_EQ(waiter.wait_for(kLongWait), std::future_status::ready);
    EXPECT_EQ(waiter.get(), nullptr);
    // Well before the interval at which a waiter looks anyway.
    EXPECT_LT(std::chrono::steady_clock::now() - start, Slot::kAbandonCheckInterval);
}

TEST(SelfServingSlot, CloseEndsSelfServiceUntilTheProducerOffersItAgain) {
    Slot slot;
    slot.open();
    auto service = std::make_shared<CountingService>(slot);
    slot.serve_with(service);
    EXPECT_EQ(*slot.wait_take(slot.ticket(), deadline_after(kLongWait), {}), 1);
    slot.close();
    slot.serve_with(service);  // refused while closed
    slot.open();
    EXPECT_EQ(slot.wait_take(slot.ticket(), deadline_after(20ms), {}), nullptr);
    EXPECT_EQ(service->serves.load(), 1);
    EXPECT_EQ(service.use_count(), 1);  // the slot let it go
}

}  // namespace
}  // namespace uvc
