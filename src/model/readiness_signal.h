// A descriptor that becomes readable when a frame source has news for a
// waiter that is not a thread: an event loop watches it (asyncio's
// add_reader) instead of a thread sleeping in wait_frame. The producer
// writes to it only while a waiter has armed it, so a source nobody watches
// this way pays one atomic load per frame. An eventfd on Linux, a pipe
// elsewhere; made on first use.
#pragma once

#include <atomic>
#include <mutex>

namespace uvc {

class ReadinessSignal {
public:
    ReadinessSignal() = default;
    ReadinessSignal(const ReadinessSignal&) = delete;
    ReadinessSignal& operator=(const ReadinessSignal&) = delete;
    ~ReadinessSignal();

    // The descriptor to watch for reading; throws the system's reason when
    // none can be made.
    int fd();
    // The next notify_if_armed() writes. Arm, then look for a frame, then
    // wait: a frame that comes in between makes the descriptor readable.
    void arm() noexcept { armed_.store(true, std::memory_order_seq_cst); }
    // After a frame: makes the descriptor readable if a waiter armed it.
    void notify_if_armed() noexcept {
        if (!armed_.load(std::memory_order_seq_cst)) return;
        if (armed_.exchange(false, std::memory_order_seq_cst)) notify();
    }
    // Makes the descriptor readable (capture stopped, the camera went away).
    void notify() noexcept;
    // Reads the descriptor empty, so that it is readable again only after
    // the next notify.
    void drain() noexcept;

private:
    std::atomic<bool> armed_{false};
    std::mutex mutex_;  // guards making the descriptors
    std::atomic<int> read_fd_{-1};
    int write_fd_ = -1;
};

}  // namespace uvc
