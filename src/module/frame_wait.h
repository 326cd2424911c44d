// What a task waiting for a frame on an event loop waits on: an object the
// task treats as a future of its loop (asyncio's duck-typed protocol:
// _asyncio_future_blocking, get_loop, add_done_callback, result, cancel).
// Unlike a loop's own future, waking it runs the task's callback at once,
// from the loop callback that saw the frame, rather than in the loop's next
// round: one round per frame instead of two. Cancelling it schedules the
// callbacks as a future does.
#pragma once

#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

namespace uvc::bindings {

class FrameWait {
public:
    explicit FrameWait(nanobind::object loop) : loop_(std::move(loop)) {}

    // Done, running the callbacks now (each in its context); false if it was
    // done already.
    bool wake();
    bool done() const noexcept { return state_ != State::Waiting; }
    // Done without running or scheduling anything: its waiter is gone.
    void abandon() noexcept {
        state_ = State::Cancelled;
        callbacks_.clear();
    }

    void add_done_callback(nanobind::object callback, nanobind::object context);
    size_t remove_done_callback(nanobind::handle callback);
    bool cancel(nanobind::object message);
    bool cancelled() const noexcept { return state_ == State::Cancelled; }
    void result() const;  // raises CancelledError once cancelled
    nanobind::object loop() const { return loop_.is_valid() ? loop_ : nanobind::none(); }

    // For the garbage collector: a task and its wait refer to each other
    // (its callbacks are the task's), and a task left waiting on a loop
    // that closed is found and freed only through these.
    int traverse(visitproc visit, void* arg) const;
    void clear() noexcept;

    bool blocking = false;  // _asyncio_future_blocking

private:
    enum class State { Waiting, Woken, Cancelled };
    struct Callback {
        nanobind::object function;
        nanobind::object context;
    };

    void schedule(const Callback& callback);

    nanobind::object loop_;
    State state_ = State::Waiting;
    nanobind::object message_;
    std::vector<Callback> callbacks_;
};

// Makes a FrameWait for the loop, as a Python object.
nanobind::object new_frame_wait(nanobind::object loop);

void bind_frame_wait(nanobind::module_& m);

}  // namespace uvc::bindings
