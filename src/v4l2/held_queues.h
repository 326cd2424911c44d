// Cameras that ended streams leave claimed. A kernel without orphaned-buffer
// support (V4L2_BUF_CAP_SUPPORTS_ORPHANED_BUFS, before Linux 5.0) cannot free
// a capture queue whose buffers are still mapped: the camera stays claimed
// by the ended stream until the last holder of its buffers, a frame, lets
// go, and a new stream would find it busy.
#pragma once

#include <memory>
#include <string>

namespace uvc::v4l2 {

class MappedBuffers;

// Notes the ended stream on node whose buffers frames may still hold.
void note_held_queue(const std::string& node,
                     std::weak_ptr<const MappedBuffers> buffers) noexcept;

// Throws (throw_held_by_frames) while noted buffers of node are still mapped.
void refuse_while_held_by_frames(const std::string& node);

}  // namespace uvc::v4l2
