// A descriptor that becomes readable when a frame source has news for a
// waiter that is not a thread: an event loop watches it (asyncio's
// add_reader) instead of a thread sleeping in wait_frame. The producer
// writes to it only while a loop watches, and once until the watcher reads
// it again, so a source nobody watches this way pays one atomic load per
// frame. An eventfd on Linux, a pipe elsewhere; made on first use.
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
    // While watched, every frame makes the descriptor readable. Watch, then
    // look for a frame, then wait: a frame that comes in between makes it
    // readable. Counted: each watch() is ended by one unwatch().
    void watch() noexcept { watchers_.fetch_add(1, std::memory_order_seq_cst); }
    void unwatch() noexcept { watchers_.fetch_sub(1, std::memory_order_seq_cst); }
    // After a frame: makes the descriptor readable if watched and not
    // readable already.
    void notify_if_watched() noexcept {
        if (watchers_.load(std::memory_order_seq_cst) == 0) return;
        if (!pending_.exchange(true, std::memory_order_acq_rel)) notify();
    }
    // Makes the descriptor readable (capture stopped, the camera went away).
    void notify() noexcept;
    // Reads the descriptor empty, so that it is readable again only after
    // the next notify. Look for frames after it: what came before is seen.
    void drain() noexcept;

private:
    std::atomic<int> watchers_{0};
    std::atomic<bool> pending_{false};  // written since the last drain
    std::mutex mutex_;  // guards making the descriptors
    std::atomic<int> read_fd_{-1};
    int write_fd_ = -1;
};

}  // namespace uvc
