#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <vector>

#include "simulated/serial_queue.h"

namespace uvc::sim {
namespace {

TEST(SerialQueue, RunsInOrderAndDrainsWhatCameBefore) {
    SerialQueue queue;
    std::vector<int> order;
    for (int i = 0; i < 50; ++i) queue.submit([&, i] { order.push_back(i); });
    queue.drain();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[size_t(i)], i);
}

TEST(SerialQueue, LateWorkIsRefusedWhileBusy) {
    SerialQueue queue;
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    queue.submit([&] {
        entered.set_value();
        released.wait();
    });
    entered.get_future().wait();
    int ran = 0;
    EXPECT_FALSE(queue.submit_if_idle([&] { ++ran; }));
    release.set_value();
    queue.drain();
    EXPECT_TRUE(queue.submit_if_idle([&] { ++ran; }));
    queue.drain();
    EXPECT_EQ(ran, 1);
}

TEST(SerialQueue, DrainOnTheQueueItselfReturnsAtOnce) {
    SerialQueue queue;
    std::atomic<bool> returned{false};
    queue.submit([&] {
        queue.drain();
        returned = true;
    });
    queue.drain();
    EXPECT_TRUE(returned);
}

TEST(SerialQueue, MayBeDroppedByItsOwnTask) {
    auto queue = std::make_shared<SerialQueue>();
    std::promise<void> done;
    SerialQueue* raw = queue.get();
    raw->submit([owned = std::move(queue), &done]() mutable {
        owned.reset();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace
}  // namespace uvc::sim
