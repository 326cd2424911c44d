// A serial dispatch queue: one worker thread runs submitted tasks in order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace uvc::sim {

class SerialQueue {
public:
    SerialQueue();
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void submit(std::function<void()> task);
    // Submits a task only when nothing is running or waiting.
    bool submit_if_idle(std::function<void()> task);
    // Waits for every task submitted before the call; returns at once when
    // called on the queue itself.
    void drain();
    bool is_current() const noexcept;

private:
    // Shared with the worker, which may outlive the queue object when the
    // queue is dropped by one of its own tasks.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable progress;
        std::deque<std::function<void()>> tasks;
        uint64_t submitted = 0;
        uint64_t completed = 0;
        bool busy = false;
        bool closing = false;
    };
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread worker_;
};

}  // namespace uvc::sim
