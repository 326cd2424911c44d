// A producer's own buffer object, as a frame hands it on to consumers that
// keep it beyond the frame (the Python binding, as a capsule).
#pragma once

namespace uvc {

// What a kind of native buffer is called and how a consumer keeps one.
struct NativeBufferKind {
    const char* capsule_name;  // static storage: a capsule keeps the pointer
    void (*retain)(void* buffer) noexcept;
    void (*release)(void* buffer) noexcept;  // undoes one retain
};

struct NativeBuffer {
    void* handle = nullptr;
    const NativeBufferKind* kind = nullptr;
};

}  // namespace uvc
