/*
 * Runs submitted tasks one at a time, in order, on a worker thread that shares its State with the
 * queue object. Submitters append under the mutex and wake the worker; drain compares the
 * submitted and completed counters to learn when earlier tasks are done.
 */
#include "simulated/serial_queue.h"

namespace uvc::sim {

SerialQueue::SerialQueue() : state_(std::make_shared<State>()) {
    worker_ = std::thread([state = state_] { run(state); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closing = true;
    }
    state_->wake.notify_all();
    // A thread cannot join itself, so a queue destroyed by its own task detaches the worker, whose
    // own reference keeps State alive. In both cases, tasks already waiting still run.
    if (is_current())
        worker_.detach();
    else
        worker_.join();
}

bool SerialQueue::is_current() const noexcept {
    return std::this_thread::get_id() == worker_.get_id();
}

// The task may drop the queue's last reference before submit returns, so the
// state is reached through a reference of submit's own.
void SerialQueue::submit(std::function<void()> task) {
    const std::shared_ptr<State> state = state_;
    {
        std::lock_guard lock(state->mutex);
        state->tasks.push_back(std::move(task));
        ++state->submitted;
    }
    state->wake.notify_one();
}

bool SerialQueue::submit_if_idle(std::function<void()> task) {
    const std::shared_ptr<State> state = state_;
    {
        std::lock_guard lock(state->mutex);
        // The busy flag covers a task already popped, when the deque alone would look empty.
        if (state->busy || !state->tasks.empty()) return false;
        state->tasks.push_back(std::move(task));
        ++state->submitted;
    }
    state->wake.notify_one();
    return true;
}

void SerialQueue::drain() {
    if (is_current()) return;
    std::unique_lock lock(state_->mutex);
    const uint64_t target = state_->submitted;
    state_->progress.wait(lock, [&] { return state_->completed >= target; });
}

void SerialQueue::run(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->closing || !state->tasks.empty(); });
        if (state->tasks.empty()) return;  // closing with nothing left to run
        std::function<void()> task = std::move(state->tasks.front());
        state->tasks.pop_front();
        state->busy = true;
        lock.unlock();
        task();
        // Captures are destroyed unlocked because they may drop the queue, whose destructor takes
        // this mutex.
        task = nullptr;
        lock.lock();
        state->busy = false;
        ++state->completed;
        state->progress.notify_all();
    }
}

}  // namespace uvc::sim
