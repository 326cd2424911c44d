#include "v4l2/held_queues.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "v4l2/errors.h"

namespace uvc::v4l2 {

namespace {

struct HeldQueue {
    std::string node;
    std::weak_ptr<const MappedBuffers> buffers;
};

std::mutex held_mutex;
std::vector<HeldQueue> held;  // guarded by held_mutex

}  // namespace

void note_held_queue(const std::string& node,
                     std::weak_ptr<const MappedBuffers> buffers) noexcept {
    std::lock_guard lock(held_mutex);
    std::erase_if(held, [](const HeldQueue& queue) { return queue.buffers.expired(); });
    try {
        held.push_back({node, std::move(buffers)});
    } catch (...) {
        // Out of memory: a later start is refused as busy instead of with the reason.
    }
}

void refuse_while_held_by_frames(const std::string& node) {
    bool still_held;
    {
        std::lock_guard lock(held_mutex);
        std::erase_if(held, [](const HeldQueue& queue) { return queue.buffers.expired(); });
        still_held = std::any_of(held.begin(), held.end(),
                                 [&](const HeldQueue& queue) { return queue.node == node; });
    }
    if (still_held) throw_held_by_frames(node);
}

}  // namespace uvc::v4l2
